#pragma once

// The opening handshake's key arithmetic, shared by the client (which checks the server's
// answer) and the local chat server (which gives it).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace net::ws {

// Standard Base64 with its closing "=" characters.
std::string base64(std::span<const uint8_t> bytes);
inline std::string base64(std::string_view text) {
  return base64({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Base64 of SHA-1(key + the RFC 6455 GUID): the Sec-WebSocket-Accept value for key.
std::string websocketAccept(std::string_view key);

}  // namespace net::ws
