#pragma once

// The faults of a received frame header that end the read in a protocol failure, collected
// from the first two header bytes alone so that nothing more of a bad frame is read.

#include <string>

#include "net/ws/ws_frame.h"

namespace net::ws {

// The faults of one frame header joined by ", " (for example "RSV2 set, RSV3 set, bad opcode
// 3"), or an empty text for a sound header. `compression` says whether the handshake turned
// on permessage-deflate, `inProgress` whether a fragmented message is waiting for more frames.
std::string headerFaults(const FrameStart& start, bool compression, bool inProgress);

// The header of a data frame that starts a message, with no reserved bit and no mask, in a
// stream with no message waiting for more frames: one that headerFaults finds sound without
// a look at each rule (the frame reader's common case).
inline bool plainDataStart(const FrameStart& start, bool inProgress) {
  return !inProgress && !start.rsv1 && !start.rsv2 && !start.rsv3 && !start.masked &&
         (start.opcode == kText || start.opcode == kBinary);
}

}  // namespace net::ws
