#pragma once

// Close codes of received close frames (RFC 6455 section 7.4): which codes the client
// accepts, their names, and the text with which a read ends after the server's close.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace net::ws {

constexpr int kCloseProtocolError = 1002;
constexpr int kCloseNoStatus = 1005;
constexpr int kCloseAbnormal = 1006;

// 1000-1003, 1007-1013 and 3000-4999: the codes a server may put in a close frame.
bool isAcceptedCloseCode(int code);

// The name of a code ("normal", "going away", ...), or empty for a code without one.
std::string_view closeCodeName(int code);

// "websocket: close <code>", then " (<name>)" for a named code, then ": <reason>" when the
// reason is not empty.
std::string closeFailureText(int code, std::string_view reason);

// What a received close frame's payload says: the code and reason, or the fault that makes it
// a protocol failure ("bad close code N", "invalid utf8 payload in close frame").
struct CloseFrame {
  int code = kCloseNoStatus;
  std::string_view reason;  // points into the payload
  std::string fault;        // empty when the frame is sound
};
CloseFrame parseClosePayload(std::span<const uint8_t> payload);

// The payload of a close frame the client sends: the code big-endian, then the reason. Code
// 1005 is never sent on the wire, so it gives the empty payload.
std::string closePayload(int code, std::string_view reason);

}  // namespace net::ws
