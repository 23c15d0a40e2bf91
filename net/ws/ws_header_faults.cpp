/*
 * Tests the reserved bits, then the opcode's own rules, then the mask bit, gathering a phrase for
 * each broken one. inProgress must describe the frames before this one, so the reader updates it
 * only after the call.
 */
#include "net/ws/ws_header_faults.h"

namespace net::ws {

namespace {

void add(std::string& out, const std::string& fault) {
  if (!out.empty()) out += ", ";
  out += fault;
}

}  // namespace

std::string headerFaults(const FrameStart& start, bool compression, bool inProgress) {
  std::string faults;
  if (start.rsv1 && !compression) add(faults, "RSV1 set");
  if (start.rsv2) add(faults, "RSV2 set");
  if (start.rsv3) add(faults, "RSV3 set");
  switch (start.opcode) {
    case kContinuation:
      if (!inProgress) add(faults, "continuation after FIN");
      break;
    case kText:
    case kBinary:
      if (inProgress) add(faults, "data before FIN");
      break;
    case kClose:
    case kPing:
    case kPong:
      // 126 and 127 announce a longer length field, so refusing them keeps a control payload
      // within the reader's 125-byte array.
      if (start.length7 > 125) add(faults, "len > 125 for control");
      if (!start.fin) add(faults, "FIN not set on control");
      break;
    default:
      add(faults, "bad opcode " + std::to_string(start.opcode));
      break;
  }
  if (start.masked) add(faults, "bad MASK");
  return faults;
}

}  // namespace net::ws
