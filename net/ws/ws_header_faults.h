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

}  // namespace net::ws
