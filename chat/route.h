#pragma once

// The way to the chat server: straight there, or through the proxy that the environment
// names (an HTTP tunnel or SOCKS5). The TLS handshake then runs over the socket it gives.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "chat/proxy_settings.h"
#include "net/deadline.h"
#include "net/tcp.h"

namespace chat {

struct Tunnel {
  std::unique_ptr<net::TcpSocket> socket;
  // Bytes that arrived behind the proxy's answer: the first bytes of the TLS stream.
  std::vector<uint8_t> leftover;
};

// Chooses the route from the environment as it is at this call, connects, and opens the
// tunnel when a proxy is used, all within the deadline. The socket keeps the deadline.
// Errors carry the texts that follow "dial error: ".
base::Result<Tunnel> openRoute(const std::string& host, uint16_t port, net::Deadline deadline);

// The same, with the route chosen from the given proxy variables.
base::Result<Tunnel> openRoute(const std::string& host, uint16_t port, net::Deadline deadline,
                               const ProxyEnv& env);

}  // namespace chat
