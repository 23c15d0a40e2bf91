#pragma once

// The HTTP tunnel: a CONNECT request to the proxy and the reading of its answer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/stream.h"
#include "proxy/proxy_url.h"

namespace chat {

// The request, every line ended by CR LF: "CONNECT host:port HTTP/1.1", "Host", "User-Agent"
// (the caller's product token), "Proxy-Authorization: Basic ..." only when the URL carries a
// password part (even an empty one), then the empty line. Fails for a target host that would
// break the request line.
base::Result<std::string> connectRequest(std::string_view host, uint16_t port,
                                         const ProxyUrl& proxy, std::string_view userAgent);

struct ConnectReply {
  int status = 0;
  std::string reason;     // the reason phrase as sent; empty when there is none
  size_t headerSize = 0;  // bytes up to and including the empty line that ends the headers
};

// The largest status line and headers accepted from a proxy.
inline constexpr size_t kMaxConnectReplySize = 16 * 1024;

// Reads the proxy's answer (status line and headers) from the bytes received so far:
// nullopt while it is incomplete, an Error when it is malformed or too large.
base::Result<std::optional<ConnectReply>> parseConnectReply(std::span<const uint8_t> bytes);

// The failure text for an answer other than 200: its reason phrase, unchanged, or a text
// naming the status code when the answer has none.
std::string connectRefusal(const ConnectReply& reply);

// Sends the request in one write and reads the answer. On 200 gives the bytes that arrived
// behind the answer, which belong to the tunnelled stream.
base::Result<std::vector<uint8_t>> httpConnect(net::Stream& proxy, std::string_view host,
                                               uint16_t port, const ProxyUrl& url,
                                               std::string_view userAgent);

}  // namespace chat
