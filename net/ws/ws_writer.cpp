/*
 * Masks a copy of the payload, so the caller's bytes stay as they were, then places the header,
 * whose size depends on the payload's length.
 */
#include "net/ws/ws_writer.h"

#include <cassert>
#include <cstring>

namespace net::ws {

std::span<const uint8_t> layOutFrame(WriteBuffer& buf, bool fin, bool rsv1, uint8_t opcode,
                                     std::span<const uint8_t> payload, const MaskKey& key) {
  assert(payload.size() <= kMaxFramePayload && "layOutFrame: payload over the write buffer");
  assert((!isControl(opcode) || (fin && payload.size() <= kMaxControlFramePayload)) &&
         "layOutFrame: a control frame fragmented or over 125 bytes");
  uint8_t* body = buf.data() + kMaxHeaderSize;
  if (!payload.empty()) std::memcpy(body, payload.data(), payload.size());
  applyMask({body, payload.size()}, key);
  std::array<uint8_t, kMaxHeaderSize> header;
  size_t h = encodeFrameHeader(fin, rsv1, opcode, payload.size(), &key, header);
  // A 5-byte payload gets a 6-byte header, so the frame starts at buf[8] and is 11 bytes long.
  uint8_t* start = body - h;
  std::memcpy(start, header.data(), h);
  return {start, h + payload.size()};
}

}  // namespace net::ws
