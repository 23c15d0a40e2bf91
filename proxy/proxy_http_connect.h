#pragma once

// The HTTP tunnel: a CONNECT request to the proxy and the reading of its answer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/http/response_head.h"
#include "net/stream.h"
#include "proxy/proxy_url.h"

namespace proxy {

// The request, every line ended by CR LF: "CONNECT host:port HTTP/1.1", "Host", "User-Agent"
// (the caller's product token), "Proxy-Authorization: Basic ..." only when the URL carries a
// password part (even an empty one), then the empty line. Fails for a target host that would
// break the request line.
base::Result<std::string> connectRequest(std::string_view host, uint16_t port,
                                         const ProxyUrl& proxy, std::string_view userAgent);

// The largest status line and headers accepted from a proxy.
inline constexpr size_t kMaxConnectReplySize = 16 * 1024;

// A proxy's answer is read strictly: "HTTP/d.d", one space, three digits, then the end or a
// space and a reason without control bytes but tab; header names may hold any bytes but
// control bytes and blanks. Each line is judged as it arrives.
inline constexpr net::http::HeadRules kConnectReplyRules{
    .statusLine = net::http::HeadRules::StatusLine::Strict,
    .headerName = net::http::HeadRules::HeaderName::NoControlOrBlank,
    .maxSize = kMaxConnectReplySize,
};

// The failure text for an answer other than 200: its reason phrase, unchanged, or a text
// naming the status code when the answer has none.
std::string connectRefusal(const net::http::ResponseHead& reply);

// Sends the request in one write and reads the answer (net/http/read_head.h). On 200 gives
// the bytes that arrived behind the answer, which belong to the tunnelled stream. A malformed
// answer fails with "proxy: malformed reply from HTTP proxy: bad status line" or "... bad
// header line", one too large with "proxy: reply from HTTP proxy too large"; a proxy that
// hangs up gives "EOF" before its first byte, "unexpected EOF" after it.
base::Result<std::vector<uint8_t>> httpConnect(net::Stream& proxy, std::string_view host,
                                               uint16_t port, const ProxyUrl& url,
                                               std::string_view userAgent);

}  // namespace proxy
