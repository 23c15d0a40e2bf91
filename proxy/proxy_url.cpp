/*
 * Splits a proxy setting into a ProxyUrl using views into the caller's text, copying pieces out
 * once they have been checked. readProxySetting calls parseUrl once or twice. parseUrl takes the
 * scheme, cuts out the authority, decodes the user part and leaves host and port to parseHostPort.
 * A failure at any step becomes nullopt or false, so a half-filled ProxyUrl never reaches the
 * caller.
 */
#include "proxy/proxy_url.h"

#include "proxy/proxy_address.h"

namespace proxy {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isUnreservedOrSubDelim(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes a user name or password; fails on a character that has no place in the
// user part or on a broken escape.
std::optional<std::string> decodeUserPart(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both hex digits must lie inside the text: "a%4" has size 3 and its escape at 1, so 1 + 2
      // >= 3 fails it, while "%41" passes and gives 4 * 16 + 1 = 65, an 'A'.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (isUnreservedOrSubDelim(c) || c == ':' || c == '@') {
      out.push_back(c);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The scheme, when text starts with one followed by ':'.
std::optional<std::string_view> leadingScheme(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return std::nullopt;
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return text.substr(0, i);
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

bool parseHostPort(std::string_view hostPort, ProxyUrl& url) {
  std::string_view host = hostPort;
  std::string_view port;
  bool hasPort = false;
  if (!hostPort.empty() && hostPort.front() == '[') {
    size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return false;
    host = hostPort.substr(1, close - 1);
    std::string_view rest = hostPort.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      hasPort = true;
    }
    // Only IPv6 goes in brackets (an IPv4-mapped one included).
    if (host.find(':') == std::string_view::npos || !parseIp(host)) return false;
  } else {
    // An IPv6 address without brackets fails here: "::1:80" splits at its last colon into "::1"
    // and "80", and the loop below then refuses the colons left in the host.
    size_t colon = hostPort.rfind(':');
    if (colon != std::string_view::npos) {
      host = hostPort.substr(0, colon);
      port = hostPort.substr(colon + 1);
      hasPort = true;
    }
    for (char c : host) {
      if (!isUnreservedOrSubDelim(c)) return false;
    }
  }
  // A trailing colon with nothing behind it, as in "host:", is accepted and leaves url.port unset,
  // though hostPort keeps the colon.
  if (hasPort && !port.empty()) {
    auto p = parsePort(port);
    if (!p) return false;
    url.port = *p;
  }
  url.host = std::string(host);
  url.hostPort = std::string(hostPort);
  return true;
}

}  // namespace

std::optional<ProxyUrl> parseUrl(std::string_view text) {
  // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and
  // count as control characters here.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  ProxyUrl url;
  std::string_view rest = text;
  if (auto scheme = leadingScheme(text)) {
    url.scheme = asciiLower(*scheme);
    rest.remove_prefix(scheme->size() + 1);
  } else if (!text.empty() && text.front() == ':') {
    return std::nullopt;  // a colon with no scheme in front of it
  }
  if (rest.substr(0, 2) != "//") return url;  // no authority, so no host
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));

  // The last '@' ends the user part, so "a@b@host" gives the user "a@b" and the host "host".
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    url.hasUser = true;
    // The first colon splits name from password, so "u:p:q@host" gives the password "p:q".
    // Splitting before decoding lets an escaped %3A stay part of the name.
    size_t colon = userinfo.find(':');
    auto user = decodeUserPart(userinfo.substr(0, colon));
    if (!user) return std::nullopt;
    url.user = std::move(*user);
    if (colon != std::string_view::npos) {
      auto password = decodeUserPart(userinfo.substr(colon + 1));
      if (!password) return std::nullopt;
      url.hasPassword = true;
      url.password = std::move(*password);
    }
  }
  if (!parseHostPort(authority, url)) return std::nullopt;
  return url;
}

std::optional<ProxyUrl> readProxySetting(std::string_view setting) {
  auto url = parseUrl(setting);
  // "localhost:8080" parses without error, but with "localhost" as its scheme and no host;
  // checking both fields sends it on to the second reading.
  if (url && !url->scheme.empty() && !url->host.empty()) return url;
  auto scheme = leadingScheme(setting);
  if (scheme && setting.substr(scheme->size() + 1, 2) == "//") return std::nullopt;
  std::string again = "http://";
  again.append(setting);
  url = parseUrl(again);
  if (url && !url->host.empty()) return url;
  return std::nullopt;
}

}  // namespace proxy
