/*
 * Converts close codes and close payloads between wire bytes and readable text. A received payload
 * goes through parseClosePayload, which checks the code before the reason and records a failure in
 * fault; closeFailureText words a code and reason for display. In the other direction,
 * closePayload builds the bytes to send.
 */
#include "net/ws/ws_close.h"

#include "base/utf8.h"

namespace net::ws {

bool isAcceptedCloseCode(int code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1013) ||
         (code >= 3000 && code <= 4999);
}

std::string_view closeCodeName(int code) {
  switch (code) {
    case 1000:
      return "normal";
    case 1001:
      return "going away";
    case 1002:
      return "protocol error";
    case 1003:
      return "unsupported data";
    // This code and 1006 have names although isAcceptedCloseCode refuses them in a frame:
    // parseClosePayload itself reports 1005 for an empty payload.
    case 1005:
      return "no status";
    case 1006:
      return "abnormal closure";
    case 1007:
      return "invalid payload data";
    case 1008:
      return "policy violation";
    case 1009:
      return "message too big";
    case 1010:
      return "mandatory extension missing";
    case 1011:
      return "internal server error";
    default:
      return {};
  }
}

std::string closeFailureText(int code, std::string_view reason) {
  std::string text = "websocket: close " + std::to_string(code);
  if (auto name = closeCodeName(code); !name.empty()) {
    text += " (";
    text += name;
    text += ')';
  }
  if (!reason.empty()) {
    text += ": ";
    text += reason;
  }
  return text;
}

CloseFrame parseClosePayload(std::span<const uint8_t> payload) {
  CloseFrame f;
  if (payload.size() < 2) return f;
  // The code is big-endian: 03 E8 gives 3 * 256 + 232 = 1000.
  f.code = (payload[0] << 8) | payload[1];
  if (!isAcceptedCloseCode(f.code)) {
    f.fault = "bad close code " + std::to_string(f.code);
    return f;
  }
  // The view borrows the payload's bytes, so it must not outlive them.
  f.reason = {reinterpret_cast<const char*>(payload.data()) + 2, payload.size() - 2};
  if (!base::isValidUtf8(f.reason)) f.fault = "invalid utf8 payload in close frame";
  return f;
}

std::string closePayload(int code, std::string_view reason) {
  if (code == kCloseNoStatus) return {};
  std::string p;
  p.reserve(2 + reason.size());
  p += static_cast<char>(code >> 8);
  p += static_cast<char>(code & 0xFF);
  p += reason;
  return p;
}

}  // namespace net::ws
