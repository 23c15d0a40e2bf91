// Stands in for the client when scripts/run is tested: connects to the local server the
// script started (localhost, TESK_CHAT_PORT, trusting SSL_CERT_FILE), subscribes, posts its
// text and waits until every expected body has arrived.
//
//   tesk-run-probe POST [EXPECT...]   exit status 0 when all arrived within 10 s, else 1

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "protocol/json_codec.h"
#include "tests/support/test_client/ws_test_client.h"

int main(int argc, char** argv) {
  const char* port = std::getenv("TESK_CHAT_PORT");
  const char* ca = std::getenv("SSL_CERT_FILE");
  if (argc < 2 || !port || !ca) {
    std::fprintf(stderr,
                 "usage: TESK_CHAT_PORT=N SSL_CERT_FILE=F tesk-run-probe POST [EXPECT...]\n");
    return 2;
  }
  auto c = ws_test::Client::connect("localhost", static_cast<uint16_t>(std::atoi(port)), ca,
                                    std::chrono::seconds(10));
  if (!c) {
    std::fprintf(stderr, "probe: %s\n", c.error().text.c_str());
    return 1;
  }
  auto head = (*c)->upgrade();
  if (!head || head->rfind("HTTP/1.1 101", 0) != 0) {
    std::fprintf(stderr, "probe: upgrade refused\n");
    return 1;
  }
  protocol::jsonMessage post;
  post.Type = "post";
  post.Message = protocol::chatMessage{};
  post.Message->Body = argv[1];
  if (!(*c)->sendText(R"({"type":"subscribe","count":100})") ||
      !(*c)->sendText(*protocol::encodeMessage(post))) {
    std::fprintf(stderr, "probe: send failed\n");
    return 1;
  }
  std::set<std::string> waiting(argv + 2, argv + argc);
  while (!waiting.empty()) {
    auto text = (*c)->readText();
    if (!text) {
      std::fprintf(stderr, "probe: %s, still waiting for %zu\n", text.error().text.c_str(),
                   waiting.size());
      return 1;
    }
    auto m = protocol::decodeMessage(*text);
    if (!m) continue;
    if (m->Message) waiting.erase(m->Message->Body);
    for (const auto& r : m->Messages) waiting.erase(r.Body);
  }
  (*c)->closeTls();
  return 0;
}
