/*
 * Builds one complete WebSocket frame as a string, header first, with the payload copied unchanged
 * behind it.
 */
#include "tools/chat_server/server_frame.h"

#include <array>

#include "net/ws/ws_frame.h"

namespace chat_server {

std::string serverFrame(uint8_t opcode, std::string_view payload) {
  std::array<uint8_t, net::ws::kMaxHeaderSize> header{};
  size_t n = net::ws::encodeFrameHeader(true, false, opcode, payload.size(), nullptr, header);
  std::string frame;
  frame.reserve(n + payload.size());
  // Header length varies, so only the first n bytes of the array are copied.
  frame.append(reinterpret_cast<const char*>(header.data()), n);
  frame.append(payload);
  return frame;
}

}  // namespace chat_server
