#include "net/ws/handshake.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdio>

#include "net/ws/ws_accept.h"

namespace chat {

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// RFC 7230 tchar.
bool isTokenChar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

std::string_view skipBlanks(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

std::string_view trimBlanks(std::string_view s) {
  s = skipBlanks(s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits the leading token off s.
std::string_view nextToken(std::string_view& s) {
  size_t i = 0;
  while (i < s.size() && isTokenChar(s[i])) ++i;
  std::string_view t = s.substr(0, i);
  s.remove_prefix(i);
  return t;
}

// Splits a leading quoted string (RFC 7230 quoted-string) off s, unescaped; false when s
// does not hold a whole one.
bool nextQuoted(std::string_view& s, std::string& out) {
  if (s.empty() || s[0] != '"') return false;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (s[i] == '\\') {
      if (++i == s.size()) return false;
    }
    out.push_back(s[i]);
  }
  return false;
}

// A value in double quotes, for error texts about malformed answers: '"' and '\\' get a
// backslash, every byte outside printable ASCII is written as \xNN, the rest as it is.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  out.push_back('"');
  return out;
}

bool parseVersion(std::string_view v) {
  // "HTTP/" DIGIT "." DIGIT
  return v.size() == 8 && v.substr(0, 5) == "HTTP/" &&
         std::isdigit(static_cast<unsigned char>(v[5])) && v[6] == '.' &&
         std::isdigit(static_cast<unsigned char>(v[7]));
}

}  // namespace

std::string encodeKey(std::span<const uint8_t, 16> nonce) { return net::base64(nonce); }

base::Result<std::string> randomKey() {
  uint8_t nonce[16];
  if (RAND_bytes(nonce, sizeof nonce) != 1) {
    unsigned long e = ERR_get_error();
    const char* r = e ? ERR_reason_error_string(e) : nullptr;
    ERR_clear_error();
    return base::Error(std::string("crypto/rand: ") + (r ? r : "random source failed"));
  }
  return encodeKey(nonce);
}

std::string acceptFor(std::string_view key) { return net::websocketAccept(key); }

std::string buildUpgradeRequest(std::string_view host, uint16_t port, std::string_view path,
                                std::string_view key, std::string_view userAgent) {
  std::string r;
  r.reserve(256);
  r += "GET ";
  r += path;
  r += " HTTP/1.1\r\nHost: ";
  r += host;
  r += ':';
  r += std::to_string(port);
  r += "\r\nUser-Agent: ";
  r += userAgent;
  r += "\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
  r += key;
  r += "\r\nSec-WebSocket-Version: 13\r\nUpgrade: websocket\r\n\r\n";
  return r;
}

size_t findHeadEnd(std::string_view data) {
  // Lines end in LF, optionally preceded by CR; the head ends with an empty line.
  size_t lineStart = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '\n') continue;
    size_t len = i - lineStart;
    if (len == 0 || (len == 1 && data[lineStart] == '\r')) {
      return lineStart == 0 ? 0 : i + 1;  // an empty first line is no head at all
    }
    lineStart = i + 1;
  }
  return 0;
}

base::Result<HttpResponse> parseResponseHead(std::string_view head) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < head.size()) {
    size_t nl = head.find('\n', start);
    if (nl == std::string_view::npos) nl = head.size();
    std::string_view line = head.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = nl + 1;
    if (line.empty()) break;
    lines.push_back(line);
  }
  if (lines.empty()) return base::Error("malformed HTTP response \"\"");

  HttpResponse r;
  std::string_view statusLine = lines[0];
  size_t sp = statusLine.find(' ');
  if (sp == std::string_view::npos)
    return base::Error("malformed HTTP response " + quote(statusLine));
  std::string_view proto = statusLine.substr(0, sp);
  std::string_view rest = statusLine.substr(sp + 1);
  while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
  size_t sp2 = rest.find(' ');
  std::string_view code = rest.substr(0, sp2);
  bool digits = code.size() == 3;
  for (char c : code) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  if (!digits) return base::Error("malformed HTTP status code " + quote(code));
  r.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  if (sp2 != std::string_view::npos) r.reason = std::string(rest.substr(sp2 + 1));
  if (!parseVersion(proto)) return base::Error("malformed HTTP version " + quote(proto));

  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line[0] == ' ' || line[0] == '\t') {
      // An obsolete folded line continues the previous header's value.
      if (r.headers.empty())
        return base::Error("malformed MIME header initial line: " + std::string(line));
      std::string& v = r.headers.back().second;
      v += " ";
      v += trimBlanks(line);
      continue;
    }
    size_t colon = line.find(':');
    std::string_view name = colon == std::string_view::npos ? line : line.substr(0, colon);
    bool nameOk = colon != std::string_view::npos && !name.empty();
    for (char c : name) nameOk = nameOk && isTokenChar(c);
    if (!nameOk) return base::Error("malformed MIME header line: " + std::string(line));
    r.headers.emplace_back(std::string(name), std::string(trimBlanks(line.substr(colon + 1))));
  }
  return r;
}

const std::string* firstHeader(const HttpResponse& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (equalFold(n, name)) return &v;
  }
  return nullptr;
}

bool headerHasToken(const HttpResponse& r, std::string_view name, std::string_view token) {
  for (const auto& [n, v] : r.headers) {
    if (!equalFold(n, name)) continue;
    std::string_view s = v;
    for (;;) {
      s = skipBlanks(s);
      std::string_view t = nextToken(s);
      s = skipBlanks(s);
      // An element followed by anything but a comma or the end stops this line.
      if (!s.empty() && s[0] != ',') break;
      if (!t.empty() && equalFold(t, token)) return true;
      if (s.empty()) break;
      s.remove_prefix(1);
    }
  }
  return false;
}

base::Status checkUpgrade(const HttpResponse& r, std::string_view key) {
  const std::string* accept = firstHeader(r, "Sec-WebSocket-Accept");
  if (r.status != 101 || !headerHasToken(r, "Upgrade", "websocket") ||
      !headerHasToken(r, "Connection", "upgrade") || accept == nullptr ||
      *accept != acceptFor(key)) {
    return base::Error("websocket: bad handshake");
  }
  return {};
}

bool Extension::has(std::string_view param) const {
  for (const auto& [n, v] : params) {
    if (n == param) return true;
  }
  return false;
}

std::vector<Extension> parseExtensions(const HttpResponse& r) {
  std::vector<Extension> out;
  for (const auto& [n, v] : r.headers) {
    if (!equalFold(n, "Sec-WebSocket-Extensions")) continue;
    std::string_view s = v;
    for (;;) {
      s = skipBlanks(s);
      std::string_view name = nextToken(s);
      if (name.empty()) break;  // the rest of this line is not an extension list
      Extension ext;
      ext.name.reserve(name.size());
      for (char c : name) ext.name.push_back(lowerAscii(c));
      bool lineOk = true;
      for (;;) {
        s = skipBlanks(s);
        if (s.empty() || s[0] != ';') break;
        s.remove_prefix(1);
        s = skipBlanks(s);
        std::string_view pname = nextToken(s);
        if (pname.empty()) {
          lineOk = false;
          break;
        }
        std::string pn;
        for (char c : pname) pn.push_back(lowerAscii(c));
        std::string pv;
        s = skipBlanks(s);
        if (!s.empty() && s[0] == '=') {
          s.remove_prefix(1);
          s = skipBlanks(s);
          if (!s.empty() && s[0] == '"') {
            if (!nextQuoted(s, pv)) {
              lineOk = false;
              break;
            }
          } else {
            std::string_view t = nextToken(s);
            if (t.empty()) {
              lineOk = false;
              break;
            }
            pv = std::string(t);
          }
        }
        ext.params.emplace_back(std::move(pn), std::move(pv));
      }
      if (!lineOk) break;
      s = skipBlanks(s);
      if (!s.empty() && s[0] != ',') break;
      out.push_back(std::move(ext));
      if (s.empty()) break;
      s.remove_prefix(1);
    }
  }
  return out;
}

base::Result<bool> negotiateCompression(const HttpResponse& r) {
  for (const auto& ext : parseExtensions(r)) {
    if (ext.name != "permessage-deflate") continue;
    if (!ext.has("server_no_context_takeover") || !ext.has("client_no_context_takeover")) {
      return base::Error("websocket: invalid compression negotiation");
    }
    return true;
  }
  return false;
}

std::optional<size_t> declaredBodyToDrain(const HttpResponse& r) {
  constexpr size_t kLimit = 1024;
  if ((r.status >= 100 && r.status < 200) || r.status == 204 || r.status == 304) return 0;
  const std::string* cl = firstHeader(r, "Content-Length");
  if (!cl || cl->empty()) return std::nullopt;
  size_t n = 0;
  for (char c : *cl) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    n = n * 10 + static_cast<size_t>(c - '0');
    if (n >= kLimit) return kLimit;
  }
  return n;
}

}  // namespace chat
