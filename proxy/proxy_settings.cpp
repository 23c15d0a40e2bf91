/*
 * Takes the proxy variables as a snapshot and turns them, with a target host and port, into a
 * direct or proxied route. The lookup is passed in, so the choice between names does not depend on
 * the real environment. proxyPort then settles the port to dial for a chosen route.
 */
#include "proxy/proxy_settings.h"

#include <cstdlib>

#include "proxy/proxy_exclusions.h"

namespace proxy {
namespace {

std::string firstNonEmpty(const EnvLookup& lookup, std::string_view a, std::string_view b) {
  for (auto name : {a, b}) {
    auto v = lookup(name);
    // A variable set to an empty text counts as unset, so the second name still gets its turn.
    if (v && !v->empty()) return *v;
  }
  return {};
}

}  // namespace

ProxyEnv proxyEnvFrom(const EnvLookup& lookup) {
  return ProxyEnv{firstNonEmpty(lookup, "HTTPS_PROXY", "https_proxy"),
                  firstNonEmpty(lookup, "NO_PROXY", "no_proxy")};
}

ProxyEnv processProxyEnv() {
  return proxyEnvFrom([](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

base::Result<std::optional<ProxyRoute>> chooseRoute(std::string_view host, uint16_t port,
                                                    const ProxyEnv& env) {
  using Route = std::optional<ProxyRoute>;
  if (env.proxy.empty()) return Route{};
  auto url = readProxySetting(env.proxy);
  if (!url) return Route{};
  if (isLoopbackHost(host)) return Route{};
  if (ProxyExclusions::parse(env.exclusions).excludes(host, port)) return Route{};
  // The scheme is judged last, so an unsupported one is an error only for hosts that would use the
  // proxy; loopback and excluded hosts still go direct.
  if (url->scheme == "http") return Route{ProxyRoute{ProxyRoute::Kind::Http, std::move(*url)}};
  if (url->scheme == "socks5") {
    return Route{ProxyRoute{ProxyRoute::Kind::Socks5, std::move(*url)}};
  }
  return base::Error("proxy: unknown scheme: " + url->scheme);
}

base::Result<uint16_t> proxyPort(const ProxyRoute& route) {
  if (route.url.port) return *route.url.port;
  if (route.kind == ProxyRoute::Kind::Http) return uint16_t{80};
  return base::Error("proxy: SOCKS5 proxy at " + route.url.hostPort + " has no port");
}

}  // namespace proxy
