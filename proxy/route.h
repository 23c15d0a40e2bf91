#pragma once

// The way to the chat server: straight there, or through the proxy that the environment
// names (an HTTP tunnel or SOCKS5). The TLS handshake then runs over the socket it gives.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/deadline.h"
#include "net/tcp.h"
#include "proxy/proxy_settings.h"

namespace proxy {

struct Tunnel {
  std::unique_ptr<net::TcpSocket> socket;
  // Bytes that arrived behind the proxy's answer: the first bytes of the TLS stream.
  std::vector<uint8_t> leftover;
};

// Chooses the route from the environment as it is at this call, connects, and opens the
// tunnel when a proxy is used, all within the deadline. The socket keeps the deadline.
// Errors carry the texts that follow "dial error: ". The user agent is the product token of
// the HTTP tunnel's request, passed in by the caller.
base::Result<Tunnel> openRoute(const std::string& host, uint16_t port, net::Deadline deadline,
                               std::string_view userAgent);

// The same, with the route chosen from the given proxy variables.
base::Result<Tunnel> openRoute(const std::string& host, uint16_t port, net::Deadline deadline,
                               const ProxyEnv& env, std::string_view userAgent);

}  // namespace proxy
