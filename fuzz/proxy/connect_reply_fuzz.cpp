// The HTTP proxy's answer to CONNECT, as arbitrary bytes from the proxy's side. The first
// byte picks how the bytes are cut into reads.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/http/response_head.h"
#include "proxy/proxy_http_connect.h"
#include "proxy/proxy_url.h"
#include "tests/support/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t chunk = 1 + data[0] % 64;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

  auto parsed = net::http::readResponseHead(input, proxy::kConnectReplyRules);
  // A whole answer ends where the head's end rule puts it.
  if (parsed.head && parsed.head->size != net::http::findHeadEnd(input)) std::abort();

  tesk_test::MemoryStream stream(input, chunk);
  proxy::ProxyUrl url;
  url.scheme = "http";
  url.host = url.hostPort = "proxy";
  auto leftover = proxy::httpConnect(stream, "chat.example.com", 8443, url, "tesk-chat/1.0");
  if (leftover.ok()) {
    // Nothing is lost: the answer, the bytes kept for the tunnel and those not yet read
    // make up the input.
    if (!parsed.head) std::abort();
    std::string rest(leftover->begin(), leftover->end());
    if (input.substr(parsed.head->size) != rest + stream.unread()) std::abort();
  } else if (leftover.error().text.empty()) {
    std::abort();
  }
  return 0;
}
