/*
 * Builds the client's upgrade request and judges the server's answer from an already parsed head,
 * doing no socket I/O and keeping no state between calls. The key from randomKey has to go both
 * into buildUpgradeRequest and, unchanged, into checkUpgrade, which derives the expected accept
 * value from it. negotiateCompression works on the list parseExtensions makes, while
 * declaredBodyToDrain serves the answers that did not upgrade.
 */
#include "net/ws/handshake.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include "net/http/ascii.h"
#include "net/http/base64.h"
#include "net/http/tokens.h"
#include "net/ws/ws_accept.h"

namespace net::ws {

using http::equalFold;
using http::lowerAscii;
using http::nextParameter;
using http::nextToken;
using http::skipBlanks;

base::Result<std::string> randomKey() {
  uint8_t nonce[16];
  if (RAND_bytes(nonce, sizeof nonce) != 1) {
    unsigned long e = ERR_get_error();
    const char* r = e ? ERR_reason_error_string(e) : nullptr;
    // OpenSSL's error queue belongs to the thread, so an entry left here could be taken for the
    // cause of a later TLS failure.
    ERR_clear_error();
    return base::Error(std::string("crypto/rand: ") + (r ? r : "random source failed"));
  }
  return http::base64(nonce);
}

std::string buildUpgradeRequest(std::string_view host, uint16_t port, std::string_view path,
                                std::string_view key, std::string_view userAgent) {
  std::string r;
  r.reserve(256);
  r += "GET ";
  r += path;
  r += " HTTP/1.1\r\nHost: ";
  r += host;
  // The port is written even when it is the scheme's default, and host goes in as given, so an
  // IPv6 literal must arrive in its brackets.
  r += ':';
  r += std::to_string(port);
  r += "\r\nUser-Agent: ";
  r += userAgent;
  r += "\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
  r += key;
  r += "\r\nSec-WebSocket-Version: 13\r\nUpgrade: websocket\r\n\r\n";
  return r;
}

base::Status checkUpgrade(const http::ResponseHead& r, std::string_view key) {
  const std::string* accept = http::firstHeader(r, "Sec-WebSocket-Accept");
  // The null test must stay ahead of the dereference. The accept value is compared exactly, since
  // case matters in Base64.
  if (r.status != 101 || !http::headerHasToken(r, "Upgrade", "websocket") ||
      !http::headerHasToken(r, "Connection", "upgrade") || accept == nullptr ||
      *accept != websocketAccept(key)) {
    return base::Error("websocket: bad handshake");
  }
  return {};
}

bool Extension::has(std::string_view param) const {
  for (const auto& [n, v] : params) {
    // An exact comparison is enough because stored names are lower-cased; param must be lower case
    // too.
    if (n == param) return true;
  }
  return false;
}

namespace {

std::string lowerCased(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

// extension = extension-token *( ";" extension-param ), with names lower-cased; nullopt when
// s does not start with a whole one.
std::optional<Extension> nextExtension(std::string_view& s) {
  std::string_view name = nextToken(s);
  if (name.empty()) return std::nullopt;
  Extension ext{lowerCased(name), {}};
  for (s = skipBlanks(s); !s.empty() && s[0] == ';'; s = skipBlanks(s)) {
    std::string_view param;
    std::string value;
    if (!nextParameter(s, param, value)) return std::nullopt;
    ext.params.emplace_back(lowerCased(param), std::move(value));
  }
  return ext;
}

// extension-list = 1#extension: the extensions of one line, in order, up to the first element
// that is malformed or not followed by a comma or the end.
void readExtensionList(std::string_view s, std::vector<Extension>& out) {
  for (;;) {
    s = skipBlanks(s);
    auto ext = nextExtension(s);
    // An element with something else behind it is dropped whole, but earlier ones stay: "a, b c,
    // d" yields only a.
    if (!ext || (!s.empty() && s[0] != ',')) return;
    out.push_back(std::move(*ext));
    if (s.empty()) return;
    s.remove_prefix(1);
  }
}

}  // namespace

std::vector<Extension> parseExtensions(const http::ResponseHead& r) {
  std::vector<Extension> out;
  for (const auto& h : r.headers) {
    if (equalFold(h.name, "Sec-WebSocket-Extensions")) readExtensionList(h.value, out);
  }
  return out;
}

base::Result<bool> negotiateCompression(const http::ResponseHead& r) {
  for (const auto& ext : parseExtensions(r)) {
    if (ext.name != "permessage-deflate") continue;
    // The first permessage-deflate entry settles the result; later ones are not looked at.
    if (!ext.has("server_no_context_takeover") || !ext.has("client_no_context_takeover")) {
      return base::Error("websocket: invalid compression negotiation");
    }
    return true;
  }
  return false;
}

std::optional<size_t> declaredBodyToDrain(const http::ResponseHead& r) {
  constexpr size_t kLimit = 1024;
  // These statuses carry no body, whatever Content-Length says.
  if ((r.status >= 100 && r.status < 200) || r.status == 204 || r.status == 304) return 0;
  const std::string* cl = http::firstHeader(r, "Content-Length");
  if (!cl || cl->empty()) return std::nullopt;
  size_t n = 0;
  for (char c : *cl) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<size_t>(c - '0');
    // Stopping here keeps n below 1024 before each multiplication, so no length overflows: "5000"
    // goes 5, 50, 500, then returns 1024.
    if (n >= kLimit) return kLimit;
  }
  return n;
}

}  // namespace net::ws
