/*
 * Picks between a direct connection and one through a proxy, and returns a Tunnel ready for the
 * next protocol layer. Both ways connect through dial; a proxy then gets an HTTP or SOCKS5
 * exchange on that socket, which carries the target's host and port. Any error ends the attempt,
 * with no fallback to a direct connection.
 */
#include "proxy/route.h"

#include "proxy/proxy_http_connect.h"
#include "proxy/proxy_socks5.h"

namespace proxy {
namespace {

base::Result<Tunnel> dial(const std::string& host, uint16_t port, net::Deadline deadline) {
  auto socket = net::dialTcp(host, port, deadline);
  if (!socket) return socket.takeError();
  Tunnel t;
  t.socket = std::move(socket.value());
  // The deadline given to dialTcp covers connecting; setting it on the socket extends it to the
  // proxy exchange and later use.
  t.socket->setDeadline(deadline);
  return t;
}

}  // namespace

base::Result<Tunnel> openRoute(const std::string& host, uint16_t port, net::Deadline deadline,
                               std::string_view userAgent) {
  return openRoute(host, port, deadline, processProxyEnv(), userAgent);
}

base::Result<Tunnel> openRoute(const std::string& host, uint16_t port, net::Deadline deadline,
                               const ProxyEnv& env, std::string_view userAgent) {
  auto route = chooseRoute(host, port, env);
  if (!route) return route.takeError();
  // A successful result holding no route means a direct connection.
  if (!*route) return dial(host, port, deadline);

  const ProxyRoute& proxy = **route;
  const ProxyUrl& url = proxy.url;
  auto dialPort = proxyPort(proxy);
  if (!dialPort) return dialPort.takeError();

  auto tunnel = dial(url.host, *dialPort, deadline);
  if (!tunnel) return tunnel;
  if (proxy.kind == ProxyRoute::Kind::Http) {
    auto leftover = httpConnect(*tunnel->socket, host, port, url, userAgent);
    if (!leftover) return leftover.takeError();  // the socket closes with the tunnel
    tunnel->leftover = std::move(*leftover);
  } else {
    // No leftover to store here: socks5Connect leaves bytes behind the reply in the stream.
    if (auto st = socks5Connect(*tunnel->socket, host, port, url); !st) return st.error();
  }
  return tunnel;
}

}  // namespace proxy
