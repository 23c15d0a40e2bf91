#pragma once

// The WebSocket opening handshake as pure functions: the upgrade request, the reading of the
// server's answer head (net/http), and the checks that decide whether the upgrade succeeded and
// whether compression was imposed. The I/O around them lives in the caller's connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "net/http/response_head.h"

namespace net::ws {

// The 24-character Sec-WebSocket-Key (RFC 6455 section 4.1): 16 bytes from the system's
// cryptographic random source in standard Base64 with its padding. The accept value the server
// must answer it with is websocketAccept's (ws_accept.h).
base::Result<std::string> randomKey();

// The upgrade request (RFC 6455 section 4.1): exactly seven lines and the empty line, in this
// order. The user agent is the caller's product token.
std::string buildUpgradeRequest(std::string_view host, uint16_t port, std::string_view path,
                                std::string_view key, std::string_view userAgent);

// The answer's head is read loosely, as servers write it: more spaces before the status code
// and any byte in the reason are taken; header names must be tokens. Its lines are judged once
// it has ended (http::Judge::OnceEnded), so the limit bounds what the connection holds while
// it arrives: a head that ends in the read that passes 1 MiB still counts.
inline constexpr http::HeadRules kAnswerHeadRules{
    .statusLine = http::HeadRules::StatusLine::Loose,
    .headerName = http::HeadRules::HeaderName::Token,
    .maxSize = 1 << 20,
};

// The client's checks of the answer (RFC 6455 section 4.1): status 101, Upgrade holding
// "websocket", Connection holding "upgrade", and the first Sec-WebSocket-Accept equal to
// websocketAccept(key); otherwise "websocket: bad handshake".
base::Status checkUpgrade(const http::ResponseHead& r, std::string_view key);

// One entry of Sec-WebSocket-Extensions (RFC 6455 section 9.1): its name and parameters (names
// lower-cased, values as sent, a quoted one unescaped). parseExtensions reads every line of the
// header in order, each up to its first malformed element.
struct Extension {
  std::string name;
  std::vector<std::pair<std::string, std::string>> params;
  bool has(std::string_view param) const;
};
std::vector<Extension> parseExtensions(const http::ResponseHead& r);

// Whether the server imposed permessage-deflate (RFC 7692 section 7) without context
// takeover; fails with "websocket: invalid compression negotiation" when its first such entry
// lacks a parameter.
base::Result<bool> negotiateCompression(const http::ResponseHead& r);

// How many body bytes to read and drop after a failed upgrade: the declared length, at most
// 1024. nullopt when no length is declared: then only what has already arrived is dropped,
// rather than waiting for a server that keeps the connection open.
std::optional<size_t> declaredBodyToDrain(const http::ResponseHead& r);

}  // namespace net::ws
