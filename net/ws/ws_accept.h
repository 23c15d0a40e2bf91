#pragma once

// The opening handshake's key arithmetic, shared by the client (which checks the server's
// answer) and the local chat server (which gives it).

#include <string>
#include <string_view>

namespace net::ws {

// Base64 of SHA-1(key + the RFC 6455 GUID): the Sec-WebSocket-Accept value for key.
std::string websocketAccept(std::string_view key);

}  // namespace net::ws
