#pragma once

// Choosing the route to the chat server from the proxy variables of the environment.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "proxy/proxy_url.h"

namespace proxy {

// The proxy variables as they stood at one moment.
struct ProxyEnv {
  std::string proxy;       // "HTTPS_PROXY", else "https_proxy"
  std::string exclusions;  // "NO_PROXY", else "no_proxy"
};

// Looks a variable up; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Takes the first non-empty of each pair. The chat endpoint is secure, so "HTTP_PROXY" and
// "http_proxy" are never consulted.
ProxyEnv proxyEnvFrom(const EnvLookup& lookup);

// The snapshot of this process's environment.
ProxyEnv processProxyEnv();

struct ProxyRoute {
  enum class Kind { Http, Socks5 };
  Kind kind;
  ProxyUrl url;
};

// nullopt for the direct route: no readable setting, a loopback host or "localhost", or a
// host the exclusion list names. Fails with "proxy: unknown scheme: <scheme>" for a proxy
// of any scheme but "http" and "socks5".
base::Result<std::optional<ProxyRoute>> chooseRoute(std::string_view host, uint16_t port,
                                                    const ProxyEnv& env);

// The port to dial the proxy on: the URL's, else 80 for "http". SOCKS5 has no well-known
// port that a URL may leave out, so a socks5 URL without one fails.
base::Result<uint16_t> proxyPort(const ProxyRoute& route);

}  // namespace proxy
