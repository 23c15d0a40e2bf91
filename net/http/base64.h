#pragma once

// Standard Base64, as HTTP's Basic credentials and the WebSocket handshake's keys use it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace net::http {

// Base64 with its closing "=" characters.
std::string base64(std::span<const uint8_t> bytes);
inline std::string base64(std::string_view text) {
  return base64({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

}  // namespace net::http
