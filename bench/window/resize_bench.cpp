// A new width for a long log, in process on Qt's offscreen platform with the real fonts: the
// resize (the scroll view's new size, every line's rows at the new width) and the frame that
// follows it, for 1M and 5M log lines of 80 bytes and 500M lines of one letter; and a zoom
// step (a new text size, which wraps the log again as a new width does) and its frame.
//
//   window_resize_bench [lines kind ...]   (kind: log or letter; default: the three logs)

#include "bench/window/log_fixture.h"  // first: see there

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void run(size_t lines, bool letters) {
  windowbench::LogView view;
  // The log in pieces of about 1 MiB, as a stream delivers it.
  std::string piece;
  for (size_t i = 0; i < lines; ++i) {
    if (letters) {
      piece += "a\n";
    } else {
      piece += windowbench::logLine(i);
    }
    if (piece.size() >= (size_t{1} << 20) || i + 1 == lines) {
      view.label.appendText(piece);
      piece.clear();
    }
  }
  QImage image = windowbench::viewImage();
  view.paint(image);
  // Ten rounds of step(i) and the frame after it: the mean and the worst, in ms.
  const auto timed = [&](const char* what, const auto& step) {
    const int rounds = 10;
    double worst = 0, total = 0;
    for (int i = 0; i < rounds; ++i) {
      const Clock::time_point t0 = Clock::now();
      step(i);
      view.paint(image);
      const double took = ms(Clock::now() - t0);
      worst = std::max(worst, took);
      total += took;
    }
    std::printf("%-7s %10zu lines: %s and frame %.2f ms mean, %.2f ms worst\n",
                letters ? "letter" : "log", lines, what, total / rounds, worst);
  };
  timed("resize", [&](int i) {
    const float width = i % 2 == 0 ? 760 : 800;
    view.scroll.qwidget()->resize(static_cast<int>(width), 400);
    view.scroll.setViewSize({width, 400});
  });
  timed("zoom step", [&](int i) { view.label.setTextSize(i % 2 == 0 ? 15 : 14); });
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  windowbench::offscreenQt();
  if (argc >= 3) {
    for (int i = 1; i + 1 < argc; i += 2)
      run(std::strtoull(argv[i], nullptr, 10), std::string(argv[i + 1]) == "letter");
    return 0;
  }
  run(1'000'000, false);
  run(5'000'000, false);
  run(500'000'000, true);
  return 0;
}
