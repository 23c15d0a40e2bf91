// The HTTP proxy's answer to CONNECT, as arbitrary bytes from the proxy's side. The first
// byte picks how the bytes are cut into reads.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "proxy/proxy_http_connect.h"
#include "proxy/proxy_url.h"
#include "tests/support/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t chunk = 1 + data[0] % 64;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

  auto parsed = chat::parseConnectReply({data + 1, size - 1});
  if (parsed.ok() && parsed->has_value() && (*parsed)->headerSize > size - 1) std::abort();

  tesk_test::MemoryStream stream(input, chunk);
  chat::ProxyUrl url;
  url.scheme = "http";
  url.host = url.hostPort = "proxy";
  auto leftover = chat::httpConnect(stream, "chat.example.com", 8443, url, "tesk-chat/1.0");
  if (leftover.ok()) {
    // Nothing is lost: the answer, the bytes kept for the tunnel and those not yet read
    // make up the input.
    if (!parsed.ok() || !parsed->has_value()) std::abort();
    std::string rest(leftover->begin(), leftover->end());
    if (input.substr((*parsed)->headerSize) != rest + stream.unread()) std::abort();
  } else if (leftover.error().text.empty()) {
    std::abort();
  }
  return 0;
}
