/*
 * Turns the bytes of a WebSocket opening request into the answer to send, without touching a
 * socket. requestHeadLength finds where the head ends; answerUpgrade splits that head into request
 * line and headers, checks them, and stops at the first failure. Every refusal is built by refuse,
 * so it carries both a full response and a reason, and accepted stays false. The parsed pieces are
 * views into head, which must stay unchanged during the call.
 */
#include "tools/chat_server/upgrade.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "net/http/ascii.h"
#include "net/ws/ws_accept.h"

namespace chat_server {
namespace {

using net::http::equalFold;
using net::http::isTokenChar;
using net::http::trimBlanks;

// A key is the Base64 of 16 bytes: 22 characters of the alphabet and "==", where the last
// character before the padding carries only 2 bits (one of "AQgw").
bool isValidKey(std::string_view key) {
  // The length test comes first because substr(22) throws on a key shorter than 22 characters.
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (size_t i = 0; i < 22; ++i) {
    char c = key[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return false;
  }
  // 22 characters carry 132 bits and 16 bytes need 128, so the last four bits must be zero: only
  // the values 0, 16, 32 and 48 fit, which are A, Q, g and w.
  return std::string_view("AQgw").find(key[21]) != std::string_view::npos;
}

// Each line in extraHeaders must end with CRLF, since the blank line follows it directly. A status
// absent from kPhrases is sent with the phrase "Bad Request".
UpgradeAnswer refuse(int status, std::string reason, std::string extraHeaders = {}) {
  static constexpr std::pair<int, std::string_view> kPhrases[] = {{400, "Bad Request"},
                                                                  {404, "Not Found"},
                                                                  {405, "Method Not Allowed"},
                                                                  {503, "Service Unavailable"}};
  std::string_view phrase = "Bad Request";
  for (auto [code, text] : kPhrases)
    if (code == status) phrase = text;
  // Built before reason is moved from below. Content-Length counts the added newline: "too many
  // clients" gives 17.
  std::string body = reason + "\n";
  UpgradeAnswer a;
  a.status = status;
  a.reason = std::move(reason);
  a.response = "HTTP/1.1 " + std::to_string(status) + " " + std::string(phrase) +
               "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" +
               body;
  return a;
}

struct Header {
  std::string_view name;
  std::string_view value;
};

}  // namespace

std::optional<size_t> requestHeadLength(std::string_view buf) {
  auto end = buf.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  return end + 4;
}

bool headerHasToken(std::string_view value, std::string_view token) {
  while (true) {
    // Without a comma, substr(0, npos) takes all that is left, so the last element is tested too.
    // For "keep-alive, Upgrade" and the token "upgrade", the second pass matches.
    auto comma = value.find(',');
    if (equalFold(trimBlanks(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

UpgradeAnswer headTooLarge() { return refuse(400, "request header too large"); }

UpgradeAnswer serverFull() { return refuse(503, "too many clients"); }

UpgradeAnswer answerUpgrade(std::string_view head, std::string_view path) {
  if (head.size() > kMaxRequestHead) return headTooLarge();
  // Request line: METHOD SP TARGET SP HTTP/1.x
  auto lineEnd = head.find("\r\n");
  if (lineEnd == std::string_view::npos) return refuse(400, "malformed request line");
  std::string_view line = head.substr(0, lineEnd);
  auto sp1 = line.find(' ');
  auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Exactly two spaces are allowed, so a doubled space between method and target is refused.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return refuse(400, "malformed request line");
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (version != "HTTP/1.1") return refuse(400, "unsupported HTTP version");

  std::vector<Header> headers;
  std::string_view rest = head.substr(lineEnd + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    if (end == std::string_view::npos) return refuse(400, "malformed header");
    std::string_view h = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    if (h.empty()) break;  // the blank line that ends the head
    auto colon = h.find(':');
    if (colon == 0 || colon == std::string_view::npos) return refuse(400, "malformed header");
    std::string_view name = h.substr(0, colon);
    // A blank is no token character, so "Host : x" and a header line that starts with a space are
    // refused.
    if (!std::all_of(name.begin(), name.end(), isTokenChar)) return refuse(400, "malformed header");
    headers.push_back({name, trimBlanks(h.substr(colon + 1))});
  }

  // Keeps repeated headers apart: Host, version and key must occur once, while the Upgrade and
  // Connection tokens may stand in any of several lines.
  auto values = [&](std::string_view name) {
    std::vector<std::string_view> out;
    for (const auto& h : headers)
      if (equalFold(h.name, name)) out.push_back(h.value);
    return out;
  };
  auto hasToken = [&](std::string_view name, std::string_view token) {
    auto vs = values(name);
    return std::any_of(vs.begin(), vs.end(),
                       [&](std::string_view v) { return headerHasToken(v, token); });
  };

  // Steps of RFC 6455 section 4.2.1, in order; the path is checked first so that anything
  // asked of another path is a plain "not found".
  std::string_view targetPath = target.substr(0, target.find('?'));
  if (targetPath != path) return refuse(404, "no WebSocket endpoint at " + std::string(target));
  if (method != "GET") return refuse(405, "the handshake must use GET");
  if (values("Host").size() != 1) return refuse(400, "missing or repeated Host header");
  if (!hasToken("Upgrade", "websocket")) return refuse(400, "missing Upgrade: websocket");
  if (!hasToken("Connection", "upgrade")) return refuse(400, "missing Connection: Upgrade");
  auto versions = values("Sec-WebSocket-Version");
  // The extra header tells the client which version to use.
  if (versions.size() != 1 || versions[0] != "13")
    return refuse(400, "unsupported Sec-WebSocket-Version", "Sec-WebSocket-Version: 13\r\n");
  auto keys = values("Sec-WebSocket-Key");
  if (keys.size() != 1 || !isValidKey(keys[0]))
    return refuse(400, "missing or malformed Sec-WebSocket-Key");

  UpgradeAnswer a;
  a.accepted = true;
  a.status = 101;
  a.response =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      net::ws::websocketAccept(keys[0]) + "\r\n\r\n";
  return a;
}

}  // namespace chat_server
