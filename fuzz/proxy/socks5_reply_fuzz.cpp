// The SOCKS5 proxy's answers, as arbitrary bytes from the proxy's side. The first byte picks
// whether credentials are offered and how the bytes are cut into reads.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "proxy/proxy_socks5.h"
#include "proxy/proxy_url.h"
#include "tests/support/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  proxy::ProxyUrl url;
  url.scheme = "socks5";
  url.host = "proxy";
  url.hostPort = "proxy:1080";
  if (data[0] & 1) {
    url.hasUser = url.hasPassword = true;
    url.user = "user";
    url.password = "password";
  }
  size_t chunk = 1 + (data[0] >> 1) % 32;
  const char* host = (data[0] & 0x80) ? "10.1.2.3" : "chat.example.com";
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

  tesk_test::MemoryStream stream(input, chunk);
  auto st = proxy::socks5Connect(stream, host, 8443, url);
  // The exchange reads no byte more than its answers hold: the greeting (2), the optional
  // authentication reply (2), the reply head (4), a domain length (1), the address (at most
  // 255) and the port (2).
  size_t consumed = input.size() - stream.unread().size();
  if (consumed > 2 + 2 + 4 + 1 + 255 + 2) std::abort();
  if (!st.ok() && st.error().text.empty()) std::abort();
  return 0;
}
