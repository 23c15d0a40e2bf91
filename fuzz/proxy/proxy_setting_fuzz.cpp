// The proxy setting and the exclusion list: input is "setting\nexclusions\nhost".

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proxy/proxy_exclusions.h"
#include "proxy/proxy_settings.h"
#include "proxy/proxy_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t a = in.find('\n');
  std::string_view setting = in.substr(0, a);
  std::string_view rest = a == std::string_view::npos ? std::string_view{} : in.substr(a + 1);
  size_t b = rest.find('\n');
  std::string_view exclusions = rest.substr(0, b);
  std::string_view host =
      b == std::string_view::npos ? std::string_view("chat.example.com") : rest.substr(b + 1);

  if (auto url = proxy::readProxySetting(setting)) {
    if (url->host.empty()) std::abort();
    // The address that failure texts quote never holds the user part.
    if (url->hostPort.find('@') != std::string::npos) std::abort();
  }
  auto list = proxy::ProxyExclusions::parse(exclusions);
  bool excluded = list.excludes(host, 8443);
  auto route = proxy::chooseRoute(host, 8443,
                                  proxy::ProxyEnv{std::string(setting), std::string(exclusions)});
  // An excluded host is always reached directly.
  if (excluded && !(route.ok() && !route->has_value())) std::abort();
  return 0;
}
