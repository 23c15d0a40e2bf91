#include "proxy/proxy_http_connect.h"

// The two messages of the tunnel, line by line (CRLF ends each; RFC 7231 section 4.3.6):
//
//   the request                                     RFC 7230 section 3.1.1, authority form
//   +------------------------------------------------------------+
//   | "CONNECT" SP host ":" port SP "HTTP/1.1"                   |  an IPv6 host in brackets
//   | "Host:" SP host ":" port                                   |
//   | "User-Agent:" SP product                                   |  the caller's
//   | "Proxy-Authorization: Basic" SP base64(user ":" password)  |  with a password part only
//   | (empty line)                                               |  (RFC 7617)
//   +------------------------------------------------------------+
//
//   the answer, read strictly (kConnectReplyRules)  RFC 7230 sections 3.1.2, 3.2
//   +------------------------------------------------------------+
//   | "HTTP/" DIGIT "." DIGIT SP 3DIGIT [SP reason]              |  one SP; tab the only
//   | *( name ":" OWS value OWS )                                |    control byte in reason
//   | (empty line)                                               |  all within 16 KiB
//   +------------------------------------------------------------+
//   then, behind a 200, the tunnelled bytes (the TLS handshake's first record).

#include <algorithm>

#include "net/http/ascii.h"
#include "net/http/base64.h"
#include "net/http/read_head.h"
#include "proxy/proxy_address.h"

namespace proxy {
namespace {

using net::http::HeadFault;
using net::http::isCtl;

base::Error malformed(std::string_view what) {
  return base::Error("proxy: malformed reply from HTTP proxy: " + std::string(what));
}

// Folds the parser's fault kinds into three texts. TooLarge leaves the switch for the last return,
// because its text is not of the "malformed reply" form.
base::Error replyFault(const HeadFault& fault) {
  switch (fault.kind) {
    case HeadFault::Kind::StatusLine:
    case HeadFault::Kind::StatusCode:
    case HeadFault::Kind::Version:
      return malformed("bad status line");
    case HeadFault::Kind::FoldedFirstLine:
    case HeadFault::Kind::HeaderLine:
      return malformed("bad header line");
    case HeadFault::Kind::TooLarge:
      break;
  }
  return base::Error("proxy: reply from HTTP proxy too large");
}

// The proxy hung up, before answering at all or in the middle of its answer; any other
// failure of the stream is given as it is.
base::Error endOfReply(base::Error e, size_t received) {
  if (e.kind != base::ErrorKind::Eof && e.kind != base::ErrorKind::UnexpectedEof) return e;
  if (received == 0) return base::Error(base::ErrorKind::Eof, "EOF");
  return base::Error(base::ErrorKind::UnexpectedEof, "unexpected EOF");
}

}  // namespace

base::Result<std::string> connectRequest(std::string_view host, uint16_t port,
                                         const ProxyUrl& proxy, std::string_view userAgent) {
  std::string_view bare = stripBrackets(host);
  // A CR or LF in the host would end the request line early, and a space would split the target in
  // two.
  if (bare.empty() ||
      std::any_of(bare.begin(), bare.end(), [](char c) { return isCtl(c) || c == ' '; })) {
    return base::Error("proxy: invalid target host for CONNECT");
  }
  // Joining the bare host keeps brackets from doubling: "[::1]" with port 443 gives "[::1]:443".
  std::string target = joinHostPort(bare, port);
  std::string req;
  req.append("CONNECT ").append(target).append(" HTTP/1.1\r\n");
  req.append("Host: ").append(target).append("\r\n");
  req.append("User-Agent: ").append(userAgent).append("\r\n");
  if (proxy.hasPassword) {
    req.append("Proxy-Authorization: Basic ")
        .append(net::http::base64(proxy.user + ":" + proxy.password))
        .append("\r\n");
  }
  req.append("\r\n");
  return req;
}

std::string connectRefusal(const net::http::ResponseHead& reply) {
  // all_of is true for an empty range, so a missing reason and one made of blanks alone both lead
  // to the status text.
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

  auto reply = net::http::readHead(proxy, kConnectReplyRules, net::http::Judge::AsLinesArrive);
  if (reply.streamError) return endOfReply(std::move(*reply.streamError), reply.received);
  if (reply.fault) return replyFault(*reply.fault);
  if (reply.head->status != 200) return base::Error(connectRefusal(*reply.head));
  return std::vector<uint8_t>(reply.behind.begin(), reply.behind.end());
}

}  // namespace proxy
