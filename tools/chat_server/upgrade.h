#pragma once

// The server side of the WebSocket opening handshake (RFC 6455 section 4.2) as pure
// functions: find the end of the request head, check it, and build the answer.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace chat_server {

// The most bytes a request head may take, the blank line included.
constexpr size_t kMaxRequestHead = 8192;

// The length of the head (through the blank line) when buf holds a whole one.
std::optional<size_t> requestHeadLength(std::string_view buf);

struct UpgradeAnswer {
  bool accepted = false;
  int status = 0;
  std::string response;  // the bytes to send: 101 with the accept value, or an error page
  std::string reason;    // why a request was refused, for the log
};

// Checks one request head (request line, headers, blank line) against the one path served.
UpgradeAnswer answerUpgrade(std::string_view head, std::string_view path);

// The answer to a head that outgrew kMaxRequestHead.
UpgradeAnswer headTooLarge();

// The answer to a good request when the server holds as many clients as it takes.
UpgradeAnswer serverFull();

// True when one of the comma-separated elements of value equals token, ignoring ASCII case.
bool headerHasToken(std::string_view value, std::string_view token);

}  // namespace chat_server
