#pragma once

// The WebSocket opening handshake as pure functions: the upgrade request, the reading of the
// server's answer head (net/http), and the checks that decide whether the upgrade succeeded and
// whether compression was imposed. The I/O around them lives in the caller's connection.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "net/http/response_head.h"

namespace net::ws {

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

// The answer's head is read loosely, as servers write it: more spaces before the status code
// and any byte in the reason are taken; header names must be tokens. No limit here: the
// connection bounds what it holds while the head arrives (chat/open_connection.cpp).
inline constexpr http::HeadRules kAnswerHeadRules{
    .statusLine = http::HeadRules::StatusLine::Loose,
    .headerName = http::HeadRules::HeaderName::Token,
    .maxSize = 0,
};

// Reads a whole answer head, through the empty line that http::findHeadEnd finds. Fails with
// the HTTP layer's texts ("malformed HTTP response ...", "malformed HTTP status code ..."), or
// with "unexpected EOF" for bytes that end before the empty line.
base::Result<http::ResponseHead> parseAnswerHead(std::string_view head);

// Status 101, Upgrade holding "websocket", Connection holding "upgrade", and the first
// Sec-WebSocket-Accept equal to acceptFor(key); otherwise "websocket: bad handshake".
base::Status checkUpgrade(const http::ResponseHead& r, std::string_view key);

// One entry of Sec-WebSocket-Extensions: its name and parameters (names lower-cased).
struct Extension {
  std::string name;
  std::vector<std::pair<std::string, std::string>> params;
  bool has(std::string_view param) const;
};
std::vector<Extension> parseExtensions(const http::ResponseHead& r);

// Whether the server imposed permessage-deflate without context takeover; fails with
// "websocket: invalid compression negotiation" when its first such entry lacks a parameter.
base::Result<bool> negotiateCompression(const http::ResponseHead& r);

// How many body bytes to read and drop after a failed upgrade: the declared length, at most
// 1024. nullopt when no length is declared: then only what has already arrived is dropped,
// rather than waiting for a server that keeps the connection open.
std::optional<size_t> declaredBodyToDrain(const http::ResponseHead& r);

}  // namespace net::ws
