/*
 * Checks how a WebSocket upgrade request is judged and answered, working purely on strings with no
 * socket. Most tests take one well-formed set of headers, change a single thing, wrap it into a
 * request head and pass it to answerUpgrade with the served path. The rest call the helpers that
 * find the head's end and search comma-separated header values.
 */
#include "tools/chat_server/upgrade.h"

#include <gtest/gtest.h>

#include <string>

namespace chat_server {
namespace {

// Each header must bring its own CRLF; the one added here is the blank line that ends the head.
std::string request(std::string target, std::string headers) {
  return "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n";
}

// The key is RFC 6455's sample, so the accept value expected for it below is known independently
// of the code under test.
const std::string kGood =
    "Host: localhost:8443\r\nUser-Agent: tesk-chat/1.0\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
    "Upgrade: websocket\r\n";

TEST(Upgrade, AnswersTheClientsRequestWith101) {
  auto a = answerUpgrade(request("/chat/ws", kGood), "/chat/ws");
  ASSERT_TRUE(a.accepted) << a.reason;
  EXPECT_EQ(a.response,
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
}

TEST(Upgrade, HeaderNamesAndTokensIgnoreCaseAndListsAreRead) {
  auto a = answerUpgrade(request("/chat/ws?x=1",
                                 "host: h\r\nUPGRADE: WebSocket\r\nconnection: keep-alive, "
                                 "upgrade\r\nsec-websocket-key: AAAAAAAAAAAAAAAAAAAAAA==\r\n"
                                 "sec-websocket-version:13\r\n"),
                         "/chat/ws");
  EXPECT_TRUE(a.accepted) << a.reason;
}

TEST(Upgrade, RefusesWhatIsNotAWebSocketHandshake) {
  struct Case {
    std::string head;
    int status;
  };
  // Cuts from the first match of name through that line's CRLF. Hence "Upgrade: websocket" is
  // passed in full: a bare "Upgrade" would match inside the Connection line first. A name that
  // isn't present makes erase throw.
  auto without = [](std::string name) {
    std::string h = kGood;
    auto at = h.find(name);
    h.erase(at, h.find("\r\n", at) + 2 - at);
    return h;
  };
  auto replaced = [](std::string from, std::string to) {
    std::string h = kGood;
    h.replace(h.find(from), from.size(), to);
    return h;
  };
  // The key ending in R differs from the good one only in bits base64 leaves spare: 22 letters
  // carry 132 bits, 16 bytes need 128, and the last four must be zero.
  const Case cases[] = {
      {request("/other", kGood), 404},
      {request("/chat/ws/", kGood), 404},
      {"POST /chat/ws HTTP/1.1\r\n" + kGood + "\r\n", 405},
      {"GET /chat/ws HTTP/1.0\r\n" + kGood + "\r\n", 400},
      {"GET /chat/ws\r\n" + kGood + "\r\n", 400},
      {request("/chat/ws", without("Host")), 400},
      {request("/chat/ws", without("Upgrade: websocket")), 400},
      {request("/chat/ws", without("Connection")), 400},
      {request("/chat/ws", without("Sec-WebSocket-Key")), 400},
      {request("/chat/ws", without("Sec-WebSocket-Version")), 400},
      {request("/chat/ws", replaced("Version: 13", "Version: 8")), 400},
      {request("/chat/ws", replaced("Upgrade: websocket", "Upgrade: h2c")), 400},
      {request("/chat/ws", replaced("Connection: Upgrade", "Connection: close")), 400},
      {request("/chat/ws", replaced("dGhlIHNhbXBsZSBub25jZQ==", "short")), 400},
      {request("/chat/ws", replaced("dGhlIHNhbXBsZSBub25jZQ==", "dGhlIHNhbXBsZSBub25jZR==")), 400},
      {request("/chat/ws", kGood + "Host: again\r\n"), 400},
      {request("/chat/ws", kGood + "no colon here\r\n"), 400},
      {request("/chat/ws", kGood + ": empty name\r\n"), 400},
  };
  for (const auto& c : cases) {
    auto a = answerUpgrade(c.head, "/chat/ws");
    EXPECT_FALSE(a.accepted) << c.head;
    EXPECT_EQ(a.status, c.status) << c.head;
    EXPECT_EQ(a.response.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << a.response;
    // The body is one byte longer than the reason, so a 10-character reason announces 11.
    EXPECT_NE(a.response.find("Content-Length: " + std::to_string(a.reason.size() + 1)),
              std::string::npos)
        << a.response;
  }
}

TEST(Upgrade, AWrongVersionIsToldTheOneSupported) {
  std::string h = kGood;
  h.replace(h.find("Version: 13"), 11, "Version: 12");
  auto a = answerUpgrade(request("/chat/ws", h), "/chat/ws");
  EXPECT_NE(a.response.find("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos);
}

TEST(Upgrade, HeadLengthAndLimit) {
  EXPECT_FALSE(requestHeadLength("GET / HTTP/1.1\r\nHost: x\r\n"));
  // The 14-character request line plus two CRLFs makes 18; bytes after the blank line aren't
  // counted.
  EXPECT_EQ(requestHeadLength("GET / HTTP/1.1\r\n\r\nrest"), 18u);
  // The padding header is well formed, so only its size can cause the refusal.
  EXPECT_EQ(answerUpgrade(request("/chat/ws", kGood + "X-Pad: " + std::string(9000, 'a') + "\r\n"),
                          "/chat/ws")
                .status,
            400);
}

TEST(Upgrade, TokenLists) {
  EXPECT_TRUE(headerHasToken("Upgrade", "upgrade"));
  EXPECT_TRUE(headerHasToken("keep-alive,  Upgrade ", "upgrade"));
  EXPECT_FALSE(headerHasToken("upgraded", "upgrade"));
  EXPECT_FALSE(headerHasToken("", "upgrade"));
}

}  // namespace
}  // namespace chat_server
