// The HTTP CONNECT and SOCKS5 exchanges over an in-memory stream: exact request bytes, the
// reading of answers split anywhere, and what stays in the stream for the tunnel.

#include <gtest/gtest.h>

#include "proxy/proxy_http_connect.h"
#include "proxy/proxy_socks5.h"
#include "proxy/proxy_url.h"
#include "tests/support/memory_stream.h"

namespace proxy {
namespace {

using tesk_test::MemoryStream;

// The product token the caller passes in, as the program does.
constexpr std::string_view kUserAgent = "tesk-chat/1.0";

ProxyUrl urlOf(const std::string& setting) {
  auto url = readProxySetting(setting);
  EXPECT_TRUE(url.has_value()) << setting;
  return url.value_or(ProxyUrl{});
}

TEST(ConnectRequestTest, ExactBytes) {
  struct Case {
    std::string proxy, host, want;
  };
  const Case cases[] = {
      {"http://proxy:3128", "chat.example.com",
       "CONNECT chat.example.com:8443 HTTP/1.1\r\nHost: chat.example.com:8443\r\n"
       "User-Agent: tesk-chat/1.0\r\n\r\n"},
      // A user without a password part sends no credentials.
      {"http://alice@proxy:3128", "chat.example.com",
       "CONNECT chat.example.com:8443 HTTP/1.1\r\nHost: chat.example.com:8443\r\n"
       "User-Agent: tesk-chat/1.0\r\n\r\n"},
      {"http://alice:s3cret@proxy:3128", "chat.example.com",
       "CONNECT chat.example.com:8443 HTTP/1.1\r\nHost: chat.example.com:8443\r\n"
       "User-Agent: tesk-chat/1.0\r\nProxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n"},
      // An empty password is still a password part; decoded before encoding.
      {"http://alice:@proxy:3128", "chat.example.com",
       "CONNECT chat.example.com:8443 HTTP/1.1\r\nHost: chat.example.com:8443\r\n"
       "User-Agent: tesk-chat/1.0\r\nProxy-Authorization: Basic YWxpY2U6\r\n\r\n"},
      {"http://a%20b:c%3Ad@proxy:3128", "chat.example.com",
       "CONNECT chat.example.com:8443 HTTP/1.1\r\nHost: chat.example.com:8443\r\n"
       "User-Agent: tesk-chat/1.0\r\nProxy-Authorization: Basic YSBiOmM6ZA==\r\n\r\n"},
      {"http://proxy:3128", "2001:db8::1",
       "CONNECT [2001:db8::1]:8443 HTTP/1.1\r\nHost: [2001:db8::1]:8443\r\n"
       "User-Agent: tesk-chat/1.0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    MemoryStream s("HTTP/1.1 200 Connection established\r\n\r\n");
    auto leftover = httpConnect(s, c.host, 8443, urlOf(c.proxy), kUserAgent);
    ASSERT_TRUE(leftover.ok()) << leftover.error().text;
    ASSERT_EQ(s.writes().size(), 1u);  // the whole request in one write
    EXPECT_EQ(s.writes()[0], c.want);
  }
}

TEST(ConnectRequestTest, RefusesHostThatWouldBreakTheRequest) {
  for (const char* host : {"evil\r\nX-Injected: 1", "a b", ""}) {
    EXPECT_FALSE(connectRequest(host, 8443, ProxyUrl{}, kUserAgent).ok()) << host;
  }
}

TEST(ConnectReplyTest, Answers) {
  struct Case {
    std::string reply;
    bool ok;
    std::string text;  // the failure text, or the leftover on success
  };
  const Case cases[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", true, ""},
      {"HTTP/1.0 200 OK\r\nProxy-Agent: x\r\nVia: 1.1 p\r\n\r\n\x16\x03\x01", true, "\x16\x03\x01"},
      {"HTTP/1.1 200\r\n\r\n", true, ""},
      // Header names may hold any bytes but controls and blanks.
      {"HTTP/1.1 200 OK\r\nX(y)\xC3\xA9: 1\r\n\r\n", true, ""},
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n", false,
       "Proxy Authentication Required"},
      {"HTTP/1.1 403 Forbidden\r\n\r\n", false, "Forbidden"},
      {"HTTP/1.1 502  Bad  Gateway \r\n\r\n", false, " Bad  Gateway "},
      {"HTTP/1.1 100 Continue\r\n\r\n", false, "Continue"},
      {"HTTP/1.1 204 No Content\r\n\r\n", false, "No Content"},
      {"HTTP/1.1 407\r\n\r\n", false, "proxy: HTTP proxy refused the tunnel with status 407"},
      {"HTTP/1.1 503 \r\n\r\n", false, "proxy: HTTP proxy refused the tunnel with status 503"},
      {"HTTP/1.1 999 Odd\r\n\r\n", false, "Odd"},
      // Malformed, each fault of the head in the proxy's words (the head's own rules are
      // tested in tests/net/http).
      {"HTTP/1.1 20 OK\r\n\r\n", false, "proxy: malformed reply from HTTP proxy: bad status line"},
      {"HTTP/1.1 2000 OK\r\n\r\n", false,
       "proxy: malformed reply from HTTP proxy: bad status line"},
      {"HTTX/1.1 200 OK\r\n\r\n", false, "proxy: malformed reply from HTTP proxy: bad status line"},
      {"SSH-2.0-OpenSSH\r\n\r\n", false, "proxy: malformed reply from HTTP proxy: bad status line"},
      // Judged once its line is whole: the proxy need not end the head, nor close.
      {"SSH-2.0-OpenSSH\r\n", false, "proxy: malformed reply from HTTP proxy: bad status line"},
      {"\r\nHTTP/1.1 200 OK\r\n\r\n", false,
       "proxy: malformed reply from HTTP proxy: bad status line"},
      {"HTTP/1.1 407 Bad\x1b[31m\r\n\r\n", false,
       "proxy: malformed reply from HTTP proxy: bad status line"},
      {"HTTP/1.1  200 OK\r\n\r\n", false,
       "proxy: malformed reply from HTTP proxy: bad status line"},
      {"HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", false,
       "proxy: malformed reply from HTTP proxy: bad header line"},
      {"HTTP/1.1 200 OK\r\n folded first\r\n\r\n", false,
       "proxy: malformed reply from HTTP proxy: bad header line"},
      {"HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n", false,
       "proxy: malformed reply from HTTP proxy: bad header line"},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(kMaxConnectReplySize, 'a') + "\r\n\r\n", false,
       "proxy: reply from HTTP proxy too large"},
      // The proxy closes before the answer is complete: the transport's text.
      {"HTTP/1.1 200 OK\r\n", false, "unexpected EOF"},
      {"", false, "EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 60));
    // Whole, and a byte at a time: the answer may arrive in any pieces.
    for (size_t chunk : {size_t{4096}, size_t{1}}) {
      MemoryStream s(c.reply, chunk);
      auto leftover = httpConnect(s, "chat.example.com", 8443, urlOf("http://p:1"), kUserAgent);
      ASSERT_EQ(leftover.ok(), c.ok) << (leftover.ok() ? "" : leftover.error().text);
      if (c.ok) {
        EXPECT_EQ(std::string(leftover->begin(), leftover->end()) + s.unread(), c.text);
      } else {
        EXPECT_EQ(leftover.error().text, c.text);
      }
    }
  }
}

TEST(ConnectReplyTest, BytesBehindTheAnswerBelongToTheTunnel) {
  std::string tls(3000, '\x17');
  MemoryStream s("HTTP/1.1 200 OK\r\n\r\n" + tls);
  auto leftover = httpConnect(s, "chat.example.com", 8443, urlOf("http://p:1"), kUserAgent);
  ASSERT_TRUE(leftover.ok());
  EXPECT_EQ(std::string(leftover->begin(), leftover->end()) + s.unread(), tls);
}

TEST(Socks5RequestTest, ExactBytes) {
  using V = std::vector<uint8_t>;
  EXPECT_EQ(socks5Greeting(urlOf("socks5://p:1")), (V{5, 1, 0}));
  EXPECT_EQ(socks5Greeting(urlOf("socks5://u:pw@p:1")), (V{5, 2, 0, 2}));
  EXPECT_EQ(socks5Greeting(urlOf("socks5://u@p:1")), (V{5, 2, 0, 2}));
  EXPECT_EQ(socks5Greeting(urlOf("socks5://:pw@p:1")), (V{5, 1, 0}));
  EXPECT_EQ(socks5Greeting(
                urlOf("socks5://" + std::string(255, 'u') + ":" + std::string(255, 'p') + "@p:1")),
            (V{5, 2, 0, 2}));
  EXPECT_EQ(socks5Greeting(urlOf("socks5://" + std::string(256, 'u') + ":pw@p:1")), (V{5, 1, 0}));
  EXPECT_EQ(socks5Greeting(urlOf("socks5://u:" + std::string(256, 'p') + "@p:1")), (V{5, 1, 0}));
  EXPECT_EQ(socks5AuthRequest(urlOf("socks5://al%40ce:p%3Aw@p:1")),
            (V{1, 5, 'a', 'l', '@', 'c', 'e', 3, 'p', ':', 'w'}));

  struct Case {
    std::string host;
    V want;
  };
  const Case cases[] = {
      {"chat.example",
       {5, 1, 0, 3, 12, 'c', 'h', 'a', 't', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0x20, 0xfb}},
      {"10.1.2.3", {5, 1, 0, 1, 10, 1, 2, 3, 0x20, 0xfb}},
      {"::ffff:10.1.2.3", {5, 1, 0, 1, 10, 1, 2, 3, 0x20, 0xfb}},
      {"[2001:db8::1]",
       {5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x20, 0xfb}},
  };
  for (const auto& c : cases) {
    auto req = socks5ConnectRequest(c.host, 8443);
    ASSERT_TRUE(req.ok()) << c.host;
    EXPECT_EQ(*req, c.want) << c.host;
  }
  auto longest = socks5ConnectRequest(std::string(255, 'h'), 8443);
  ASSERT_TRUE(longest.ok());
  EXPECT_EQ(longest->size(), 5u + 255u + 2u);
  auto tooLong = socks5ConnectRequest(std::string(256, 'h'), 8443);
  ASSERT_FALSE(tooLong.ok());
  EXPECT_EQ(tooLong.error().text,
            "proxy: destination host name too long: " + std::string(256, 'h'));
}

TEST(Socks5ExchangeTest, ReadsExactlyTheReplyAndLeavesTheRest) {
  const std::string bound[] = {
      std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x38", 10),
      std::string("\x05\x00\x00\x04", 4) + std::string(16, '\x01') + "\x04\x38",
      std::string("\x05\x00\x00\x03\x05proxy\x04\x38", 12),
      std::string("\x05\x00\x00\x03\x00\x04\x38", 7),
  };
  for (const auto& b : bound) {
    for (size_t chunk : {size_t{4096}, size_t{1}}) {
      MemoryStream s(std::string("\x05\x00", 2) + b + "\x16\x03\x03TLS", chunk);
      auto st = socks5Connect(s, "chat.example", 8443, urlOf("socks5://p:1"));
      ASSERT_TRUE(st.ok()) << st.error().text;
      EXPECT_EQ(s.unread(), "\x16\x03\x03TLS");
    }
  }
}

TEST(Socks5ExchangeTest, WriteFailuresNameTheStep) {
  const std::string okGreeting("\x05\x02", 2);
  const std::string okAuth("\x01\x00", 2);
  struct Case {
    size_t failingWrite;
    std::string text;
  };
  const Case cases[] = {
      {0, "proxy: failed to write greeting to SOCKS5 proxy at p:1: write: broken pipe"},
      {1,
       "proxy: failed to write authentication request to SOCKS5 proxy at p:1: write: broken "
       "pipe"},
      {2, "proxy: failed to write connect request to SOCKS5 proxy at p:1: write: broken pipe"},
  };
  for (const auto& c : cases) {
    MemoryStream s(okGreeting + okAuth);
    s.failWritesFrom(c.failingWrite);
    auto st = socks5Connect(s, "chat.example", 8443, urlOf("socks5://u:pw@p:1"));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text, c.text);
  }
}

}  // namespace
}  // namespace proxy
