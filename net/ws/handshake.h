#pragma once

// The WebSocket opening handshake as pure functions: the upgrade request, the parse of the
// server's response head, and the checks that decide whether the upgrade succeeded and
// whether compression was imposed. The I/O around them lives in the caller's connection.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace chat {

// The 24-character Sec-WebSocket-Key: 16 bytes in standard Base64 with its padding.
std::string encodeKey(std::span<const uint8_t, 16> nonce);
// A key from the system's cryptographic random source.
base::Result<std::string> randomKey();

// Base64 of SHA-1(key + the RFC 6455 GUID): the Sec-WebSocket-Accept the server must send.
std::string acceptFor(std::string_view key);

// The upgrade request: exactly seven lines and the empty line, in this order. The user agent
// is the caller's product token.
std::string buildUpgradeRequest(std::string_view host, uint16_t port, std::string_view path,
                                std::string_view key, std::string_view userAgent);

struct HttpResponse {
  int status = 0;
  std::string reason;
  // In order of arrival, names as sent; a name may repeat.
  std::vector<std::pair<std::string, std::string>> headers;
};

// Parses a response head (the status line and the header lines, CR LF or LF line ends, up to
// and including the empty line). Fails with texts such as "malformed HTTP response ..." or
// "malformed HTTP status code ...".
base::Result<HttpResponse> parseResponseHead(std::string_view head);

// Where the head ends in data: the offset just past the empty line, or 0 when the empty line
// has not arrived yet.
size_t findHeadEnd(std::string_view data);

// True when a line of header `name` (any case), read as a comma-separated list, holds
// `token` (any ASCII case). Reading a line stops at the first element that is followed by
// anything but optional blanks and a comma or the line's end.
bool headerHasToken(const HttpResponse& r, std::string_view name, std::string_view token);

// The value of the first header called name (any case), or nullptr.
const std::string* firstHeader(const HttpResponse& r, std::string_view name);

// Status 101, Upgrade holding "websocket", Connection holding "upgrade", and the first
// Sec-WebSocket-Accept equal to acceptFor(key); otherwise "websocket: bad handshake".
base::Status checkUpgrade(const HttpResponse& r, std::string_view key);

// One entry of Sec-WebSocket-Extensions: its name and parameters (names lower-cased).
struct Extension {
  std::string name;
  std::vector<std::pair<std::string, std::string>> params;
  bool has(std::string_view param) const;
};
std::vector<Extension> parseExtensions(const HttpResponse& r);

// Whether the server imposed permessage-deflate without context takeover; fails with
// "websocket: invalid compression negotiation" when its first such entry lacks a parameter.
base::Result<bool> negotiateCompression(const HttpResponse& r);

// How many body bytes to read and drop after a failed upgrade: the declared length, at most
// 1024. nullopt when no length is declared: then only what has already arrived is dropped,
// rather than waiting for a server that keeps the connection open.
std::optional<size_t> declaredBodyToDrain(const HttpResponse& r);

}  // namespace chat
