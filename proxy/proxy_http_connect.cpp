#include "proxy/proxy_http_connect.h"

#include <algorithm>

#include "net/ws/ws_accept.h"
#include "proxy/proxy_address.h"

namespace chat {
namespace {

bool isCtl(unsigned char c) { return c < 0x20 || c == 0x7f; }

base::Error malformed(std::string_view what) {
  return base::Error("proxy: malformed reply from HTTP proxy: " + std::string(what));
}

// "HTTP/d.d SP 3DIGIT [SP reason]"; the reason may hold spaces, tabs and any byte but
// control characters.
base::Status parseStatusLine(std::string_view line, ConnectReply& reply) {
  if (line.size() < 12 || line.substr(0, 5) != "HTTP/" || line[5] < '0' || line[5] > '9' ||
      line[6] != '.' || line[7] < '0' || line[7] > '9' || line[8] != ' ') {
    return malformed("bad status line");
  }
  int code = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return malformed("bad status line");
    code = code * 10 + (line[i] - '0');
  }
  std::string_view rest = line.substr(12);
  if (!rest.empty() && rest.front() != ' ') return malformed("bad status line");
  if (!rest.empty()) rest.remove_prefix(1);
  for (unsigned char c : rest) {
    if (isCtl(c) && c != '\t') return malformed("bad status line");
  }
  reply.status = code;
  reply.reason = std::string(rest);
  return {};
}

base::Status checkHeaderLine(std::string_view line, bool first) {
  if (line.front() == ' ' || line.front() == '\t') {
    // A folded continuation of the previous header; there must be one.
    if (first) return malformed("bad header line");
    return {};
  }
  size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return malformed("bad header line");
  for (unsigned char c : line.substr(0, colon)) {
    if (isCtl(c) || c == ' ' || c == '\t') return malformed("bad header line");
  }
  return {};
}

}  // namespace

base::Result<std::string> connectRequest(std::string_view host, uint16_t port,
                                         const ProxyUrl& proxy, std::string_view userAgent) {
  std::string_view bare = stripBrackets(host);
  if (bare.empty() ||
      std::any_of(bare.begin(), bare.end(), [](unsigned char c) { return isCtl(c) || c == ' '; })) {
    return base::Error("proxy: invalid target host for CONNECT");
  }
  std::string target = joinHostPort(bare, port);
  std::string req;
  req.append("CONNECT ").append(target).append(" HTTP/1.1\r\n");
  req.append("Host: ").append(target).append("\r\n");
  req.append("User-Agent: ").append(userAgent).append("\r\n");
  if (proxy.hasPassword) {
    req.append("Proxy-Authorization: Basic ")
        .append(net::base64(proxy.user + ":" + proxy.password))
        .append("\r\n");
  }
  req.append("\r\n");
  return req;
}

base::Result<std::optional<ConnectReply>> parseConnectReply(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  ConnectReply reply;
  size_t pos = 0;
  bool statusRead = false;
  bool firstHeader = true;
  for (;;) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      if (text.size() > kMaxConnectReplySize) {
        return base::Error("proxy: reply from HTTP proxy too large");
      }
      return std::optional<ConnectReply>{};
    }
    if (nl + 1 > kMaxConnectReplySize) return base::Error("proxy: reply from HTTP proxy too large");
    std::string_view line = text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl + 1;
    if (!statusRead) {
      if (auto st = parseStatusLine(line, reply); !st) return st.error();
      statusRead = true;
      continue;
    }
    if (line.empty()) break;
    if (auto st = checkHeaderLine(line, firstHeader); !st) return st.error();
    firstHeader = false;
  }
  reply.headerSize = pos;
  return std::optional<ConnectReply>{std::move(reply)};
}

std::string connectRefusal(const ConnectReply& reply) {
  bool blank = std::all_of(reply.reason.begin(), reply.reason.end(),
                           [](char c) { return c == ' ' || c == '\t'; });
  if (!blank) return reply.reason;
  return "proxy: HTTP proxy refused the tunnel with status " + std::to_string(reply.status);
}

base::Result<std::vector<uint8_t>> httpConnect(net::Stream& proxy, std::string_view host,
                                               uint16_t port, const ProxyUrl& url,
                                               std::string_view userAgent) {
  auto req = connectRequest(host, port, url, userAgent);
  if (!req) return req.takeError();
  auto st = proxy.writeAll({reinterpret_cast<const uint8_t*>(req->data()), req->size()});
  if (!st) return st.error();

  std::vector<uint8_t> received;
  uint8_t chunk[4096];
  for (;;) {
    auto n = proxy.readSome(chunk);
    if (!n) {
      // The proxy hung up: before answering at all, or in the middle of its answer.
      if (n.error().kind == base::ErrorKind::Eof ||
          n.error().kind == base::ErrorKind::UnexpectedEof) {
        if (received.empty()) return base::Error(base::ErrorKind::Eof, "EOF");
        return base::Error(base::ErrorKind::UnexpectedEof, "unexpected EOF");
      }
      return n.takeError();
    }
    received.insert(received.end(), chunk, chunk + *n);
    auto reply = parseConnectReply(received);
    if (!reply) return reply.takeError();
    if (!*reply) continue;
    if ((*reply)->status != 200) return base::Error(connectRefusal(**reply));
    return std::vector<uint8_t>(received.begin() + static_cast<ptrdiff_t>((*reply)->headerSize),
                                received.end());
  }
}

}  // namespace chat
