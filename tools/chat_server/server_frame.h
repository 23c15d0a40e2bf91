#pragma once

// Frames the server sends: a single unmasked frame with FIN set (RFC 6455 section 5.1).

#include <cstdint>
#include <string>
#include <string_view>

namespace chat_server {

std::string serverFrame(uint8_t opcode, std::string_view payload);

}  // namespace chat_server
