#pragma once

// The log's frames, written out for the benchmarks that drive the real window: when the
// environment variable TESK_FRAME_LOG names a file as the first frame is drawn (it is read
// once), each frame of the log appends one line to it,
//
//   <start> <cost> <top row> <rows in view> <rows> <wrapping>
//
// start in nanoseconds of the monotonic clock (std::chrono::steady_clock, the same in every
// process of the machine), its cost in nanoseconds (the settling of the rows in view that
// asked for it, and the paint), the row at the top of the view, how many rows the view's
// height holds, the rows of the log in all, and 1 while a long line still has rows to find,
// else 0. Off by default: a frame then costs one test.

#include <chrono>
#include <cstdint>

namespace toolkit {

struct Frame {
  std::chrono::steady_clock::time_point start;
  std::chrono::nanoseconds cost{0};
  uint64_t topRow = 0;
  uint64_t viewRows = 0;
  uint64_t rows = 0;
  bool wrapping = false;
};

// Whether frames are written (TESK_FRAME_LOG named a file that could be opened).
bool frameLogOn();
// Appends the frame's line when frames are written.
void logFrame(const Frame& frame);

}  // namespace toolkit
