// openRoute against scripted loopback proxies: the bytes each proxy receives, every answer
// it may give, a proxy that stops half-way, the handshake deadline, and the secrecy of the
// proxy's credentials.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string_view>
#include <variant>

#include "proxy/route.h"
#include "tests/proxy/scripted_proxy.h"
#include "tests/support/refused_port.h"

namespace proxy {
namespace {

using namespace std::chrono_literals;
using proxytest::ProxyPeer;
using proxytest::ScriptedProxy;

// The chat server's host as the tests name it: no loopback name, so the proxy is used.
constexpr const char* kHost = "chat.example.com";
constexpr uint16_t kPort = 8443;
// The product token the caller passes in, as the program does.
constexpr std::string_view kUserAgent = "tesk-chat/1.0";

ProxyEnv proxyAt(const std::string& url, const std::string& exclusions = "") {
  return ProxyEnv{url, exclusions};
}

std::string localUrl(const std::string& scheme, const ScriptedProxy& p,
                     const std::string& userinfo = "") {
  return scheme + "://" + userinfo + "127.0.0.1:" + std::to_string(p.port());
}

// Reads what the tunnel carries after the exchange, until the proxy closes.
std::string drain(Tunnel& t) {
  std::string out(t.leftover.begin(), t.leftover.end());
  uint8_t buf[256];
  for (;;) {
    auto n = t.socket->readSome(buf);
    if (!n) break;
    out.append(reinterpret_cast<char*>(buf), *n);
  }
  return out;
}

base::Result<Tunnel> open(const ProxyEnv& env, std::chrono::milliseconds limit = 5s) {
  return openRoute(kHost, kPort, net::deadlineIn(limit), env, kUserAgent);
}

TEST(HttpTunnelTest, SendsConnectAndKeepsBytesBehindThe200) {
  ScriptedProxy proxy([](ProxyPeer& p) {
    p.readUntil("\r\n\r\n");
    p.write("HTTP/1.1 200 Connection established\r\nVia: 1.1 scripted\r\n\r\nfirst bytes");
    p.write(" and more");
  });
  for (const std::string& setting :
       {localUrl("http", proxy), "127.0.0.1:" + std::to_string(proxy.port())}) {
    SCOPED_TRACE(setting);
    size_t before = proxy.received().size();
    auto t = open(proxyAt(setting));
    ASSERT_TRUE(t.ok()) << t.error().text;
    EXPECT_EQ(drain(*t), "first bytes and more");
    EXPECT_EQ(proxy.received().substr(before),
              "CONNECT chat.example.com:8443 HTTP/1.1\r\nHost: chat.example.com:8443\r\n"
              "User-Agent: tesk-chat/1.0\r\n\r\n");
  }
}

TEST(HttpTunnelTest, SendsPercentDecodedCredentials) {
  ScriptedProxy proxy([](ProxyPeer& p) {
    p.readUntil("\r\n\r\n");
    p.write("HTTP/1.1 200 OK\r\n\r\n");
  });
  auto t = open(proxyAt(localUrl("http", proxy, "al%69ce:open%20sesame@")));
  ASSERT_TRUE(t.ok()) << t.error().text;
  EXPECT_EQ(proxy.received(),
            "CONNECT chat.example.com:8443 HTTP/1.1\r\nHost: chat.example.com:8443\r\n"
            "User-Agent: tesk-chat/1.0\r\n"
            "Proxy-Authorization: Basic YWxpY2U6b3BlbiBzZXNhbWU=\r\n\r\n");
}

TEST(HttpTunnelTest, RefusalsGiveTheReasonAndCloseTheSocket) {
  struct Case {
    std::string answer, text;
  };
  const Case cases[] = {
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
       "realm=\"p\"\r\nContent-Length: 0\r\n\r\n",
       "Proxy Authentication Required"},
      {"HTTP/1.0 403 Forbidden\r\n\r\n", "Forbidden"},
      {"HTTP/1.1 407\r\n\r\n", "proxy: HTTP proxy refused the tunnel with status 407"},
      {"HTTP/1.1 2OO OK\r\n\r\n", "proxy: malformed reply from HTTP proxy: bad status line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    bool sawClose = false;
    {
      ScriptedProxy proxy([&](ProxyPeer& p) {
        p.readUntil("\r\n\r\n");
        p.write(c.answer);
        sawClose = p.readExact(1).empty();  // the client hangs up
      });
      auto t = open(proxyAt(localUrl("http", proxy)));
      ASSERT_FALSE(t.ok());
      EXPECT_EQ(t.error().text, c.text);
    }
    EXPECT_TRUE(sawClose);
  }
}

// A SOCKS5 proxy's script: each step reads the given number of bytes or writes bytes; the
// connection closes when the steps run out.
struct Read {
  size_t n;
};
using Socks5Step = std::variant<Read, std::string>;

ScriptedProxy::Script play(std::vector<Socks5Step> steps) {
  return [steps](ProxyPeer& p) {
    for (const auto& s : steps) {
      if (auto* r = std::get_if<Read>(&s)) {
        p.readExact(r->n);
      } else {
        p.write(std::get<std::string>(s));
      }
    }
  };
}

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// Greeting without credentials (3 bytes) and CONNECT to chat.example.com (7 + 16 bytes).
const Read kGreeting{3};
const Read kConnect{5 + 16 + 2};
const std::string kNoAuth = bytes({5, 0});
const std::string kBoundIpv4 = bytes({5, 0, 0, 1, 10, 0, 0, 1, 0x1f, 0x90});

TEST(Socks5TunnelTest, SendsExactBytesAndLeavesTheStreamUntouched) {
  struct Case {
    std::string userinfo;
    std::vector<Socks5Step> script;
    std::string wantReceived;
  };
  const std::string connectReq = bytes({5, 1, 0, 3, 16}) + kHost + bytes({0x20, 0xfb});
  const Case cases[] = {
      {"", {kGreeting, kNoAuth, kConnect, kBoundIpv4 + "tls"}, bytes({5, 1, 0}) + connectReq},
      {"u%73er:p%40ss@",
       {Read{4}, bytes({5, 2}), Read{1 + 1 + 4 + 1 + 4}, bytes({1, 0}), kConnect,
        bytes({5, 0, 0, 3, 5}) + "proxy" + bytes({0x1f, 0x90}) + "tls"},
       bytes({5, 2, 0, 2}) + bytes({1, 4}) + "user" + bytes({4}) + "p@ss" + connectReq},
      // Offered credentials, but the proxy wants none.
      {"user:pw@",
       {Read{4}, kNoAuth, kConnect,
        bytes({5, 0, 0, 4}) + std::string(16, '\0') + bytes({0x1f, 0x90}) + "tls"},
       bytes({5, 2, 0, 2}) + connectReq},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userinfo);
    ScriptedProxy proxy(play(c.script));
    auto t = open(proxyAt(localUrl("socks5", proxy, c.userinfo)));
    ASSERT_TRUE(t.ok()) << t.error().text;
    EXPECT_TRUE(t->leftover.empty());
    EXPECT_EQ(drain(*t), "tls");
    EXPECT_EQ(proxy.received(), c.wantReceived);
  }
}

TEST(Socks5TunnelTest, FailureTexts) {
  struct Case {
    std::string userinfo;
    std::vector<Socks5Step> script;
    std::string text;  // "@" stands for the proxy's address
  };
  const std::string status = "failed to connect: ";
  std::vector<Case> cases = {
      {"", {kGreeting, bytes({4, 0})}, "proxy: SOCKS5 proxy at @ has unexpected version 4"},
      {"", {kGreeting, bytes({0, 0})}, "proxy: SOCKS5 proxy at @ has unexpected version 0"},
      {"", {kGreeting, bytes({5, 0xff})}, "proxy: SOCKS5 proxy at @ requires authentication"},
      {"",
       {kGreeting, bytes({5, 2})},
       "proxy: SOCKS5 proxy at @ chose authentication method 2, which was not offered"},
      {"",
       {kGreeting, bytes({5, 1})},
       "proxy: SOCKS5 proxy at @ chose authentication method 1, which was not offered"},
      {"user:pw@",
       {Read{4}, bytes({5, 2}), Read{9}, bytes({1, 1})},
       "proxy: SOCKS5 proxy at @ rejected username/password"},
      {"",
       {kGreeting, kNoAuth, kConnect, bytes({5, 0, 0, 5})},
       "proxy: got unknown address type 5 from SOCKS5 proxy at @"},
      {"",
       {kGreeting, kNoAuth, kConnect, bytes({5, 0, 0, 0})},
       "proxy: got unknown address type 0 from SOCKS5 proxy at @"},
      // The proxy closes part-way through each step.
      {"", {kGreeting}, "proxy: failed to read greeting from SOCKS5 proxy at @: EOF"},
      {"", {kGreeting, bytes({5})}, "proxy: failed to read greeting from SOCKS5 proxy at @: EOF"},
      {"user:pw@",
       {Read{4}, bytes({5, 2}), Read{9}},
       "proxy: failed to read authentication reply from SOCKS5 proxy at @: EOF"},
      {"user:pw@",
       {Read{4}, bytes({5, 2}), Read{9}, bytes({1})},
       "proxy: failed to read authentication reply from SOCKS5 proxy at @: EOF"},
      {"",
       {kGreeting, kNoAuth, kConnect},
       "proxy: failed to read connect reply from SOCKS5 proxy at @: EOF"},
      {"",
       {kGreeting, kNoAuth, kConnect, bytes({5, 0, 0})},
       "proxy: failed to read connect reply from SOCKS5 proxy at @: EOF"},
      {"",
       {kGreeting, kNoAuth, kConnect, bytes({5, 0, 0, 3})},
       "proxy: failed to read domain length from SOCKS5 proxy at @: EOF"},
      {"",
       {kGreeting, kNoAuth, kConnect, bytes({5, 0, 0, 3, 9}) + "prox"},
       "proxy: failed to read address from SOCKS5 proxy at @: EOF"},
      {"",
       {kGreeting, kNoAuth, kConnect, bytes({5, 0, 0, 1, 10, 0})},
       "proxy: failed to read address from SOCKS5 proxy at @: EOF"},
      {"",
       {kGreeting, kNoAuth, kConnect, bytes({5, 0, 0, 4}) + std::string(15, '\0')},
       "proxy: failed to read address from SOCKS5 proxy at @: EOF"},
      {"",
       {kGreeting, kNoAuth, kConnect, bytes({5, 0, 0, 1, 10, 0, 0, 1})},
       "proxy: failed to read port from SOCKS5 proxy at @: EOF"},
      {"",
       {kGreeting, kNoAuth, kConnect, bytes({5, 0, 0, 1, 10, 0, 0, 1, 0x1f})},
       "proxy: failed to read port from SOCKS5 proxy at @: EOF"},
  };
  const char* reasons[] = {"general failure",       "connection forbidden",
                           "network unreachable",   "host unreachable",
                           "connection refused",    "TTL expired",
                           "command not supported", "address type not supported"};
  for (int s = 1; s <= 8; ++s) {
    cases.push_back({"",
                     {kGreeting, kNoAuth, kConnect, bytes({5, s, 0, 1})},
                     "proxy: SOCKS5 proxy at @ " + status + reasons[s - 1]});
  }
  for (int s : {9, 0x7f, 0xff}) {
    cases.push_back({"",
                     {kGreeting, kNoAuth, kConnect, bytes({5, s, 0, 1})},
                     "proxy: SOCKS5 proxy at @ " + status + "unknown error"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ScriptedProxy proxy(play(c.script));
    std::string address = "127.0.0.1:" + std::to_string(proxy.port());
    std::string want = c.text;
    want.replace(want.find('@'), 1, address);
    auto t = open(proxyAt(localUrl("socks5", proxy, c.userinfo)));
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().text, want);
  }
}

TEST(Socks5TunnelTest, AddressIsTheUrlsOwnSpelling) {
  ScriptedProxy proxy(play({kGreeting, bytes({5, 0xff})}));
  std::string address = "[::ffff:127.0.0.1]:" + std::to_string(proxy.port());
  auto t = open(proxyAt("socks5://" + address));
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().text, "proxy: SOCKS5 proxy at " + address + " requires authentication");
}

TEST(Socks5TunnelTest, UrlWithoutPortFails) {
  auto t = open(proxyAt("socks5://127.0.0.1"));
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().text, "proxy: SOCKS5 proxy at 127.0.0.1 has no port");
}

TEST(RouteTest, SilentProxyRunsIntoTheDeadline) {
  ScriptedProxy proxy([](ProxyPeer& p) { p.readExact(1 << 20); });
  for (const std::string scheme : {"http", "socks5"}) {
    auto started = std::chrono::steady_clock::now();
    auto t = open(proxyAt(localUrl(scheme, proxy)), 300ms);
    ASSERT_FALSE(t.ok()) << scheme;
    EXPECT_EQ(t.error().kind, base::ErrorKind::Timeout) << t.error().text;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    if (scheme == "socks5") {
      EXPECT_EQ(t.error().text.rfind("proxy: failed to read greeting from SOCKS5 proxy at ", 0), 0u)
          << t.error().text;
    }
  }
}

TEST(RouteTest, DirectRoutesNeverTouchTheProxy) {
  ScriptedProxy proxy([](ProxyPeer&) {});
  ScriptedProxy server([](ProxyPeer& p) { p.write("direct"); });
  const ProxyEnv env = proxyAt(localUrl("http", proxy));
  // Loopback hosts go direct to the server.
  for (const char* host : {"127.0.0.1", "::ffff:127.0.0.1"}) {
    auto t = openRoute(host, server.port(), net::deadlineIn(5s), env, kUserAgent);
    ASSERT_TRUE(t.ok()) << host << ": " << t.error().text;
    EXPECT_EQ(drain(*t), "direct");
  }
  // An excluded name is dialled itself (and does not resolve).
  auto t = openRoute("chat.invalid", 8443, net::deadlineIn(5s),
                     proxyAt(localUrl("socks5", proxy), "example.com, .invalid"), kUserAgent);
  ASSERT_FALSE(t.ok());
  EXPECT_NE(t.error().text.find("lookup chat.invalid"), std::string::npos) << t.error().text;
  // An unknown scheme fails before anything is dialled.
  auto https = open(proxyAt("https://127.0.0.1:" + std::to_string(proxy.port())));
  ASSERT_FALSE(https.ok());
  EXPECT_EQ(https.error().text, "proxy: unknown scheme: https");
  EXPECT_EQ(proxy.acceptedCount(), 0);
  EXPECT_EQ(server.acceptedCount(), 2);
}

TEST(RouteTest, CredentialsNeverShowInTextsOrOutput) {
  const std::string user = "al1ce-user", password = "s3cret-pw";
  const std::string userinfo = user + ":" + password + "@";
  ScriptedProxy refusing([](ProxyPeer& p) {
    p.readUntil("\r\n\r\n");
    p.write("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n");
  });
  ScriptedProxy rejecting(play({Read{4}, bytes({5, 2}), Read{3 + 10 + 9}, bytes({1, 1})}));
  ScriptedProxy silent([](ProxyPeer& p) { p.readExact(1 << 20); });
  testsupport::RefusedPort refused;
  const uint16_t closedPort = refused.port();
  const std::vector<std::string> settings = {
      localUrl("http", refusing, userinfo),
      localUrl("socks5", rejecting, userinfo),
      localUrl("socks5", silent, userinfo),
      localUrl("http", silent, userinfo),
      "http://" + userinfo + "127.0.0.1:" + std::to_string(closedPort),
      "socks5://" + userinfo + "127.0.0.1:" + std::to_string(closedPort),
      "socks5://" + userinfo + "127.0.0.1",
      "http://" + userinfo + "proxy.invalid:3128",
      "ftp://" + userinfo + "proxy.invalid:21",
      userinfo + "127.0.0.1:" + std::to_string(closedPort),
  };
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::vector<std::string> texts;
  for (const auto& s : settings) {
    auto t = open(proxyAt(s), 300ms);
    texts.push_back(t.ok() ? "unexpected success" : t.error().text);
  }
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  for (const auto& text : texts) {
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, "unexpected success");
    EXPECT_EQ(text.find(user), std::string::npos) << text;
    EXPECT_EQ(text.find(password), std::string::npos) << text;
  }
  EXPECT_EQ(out.find(password), std::string::npos);
  EXPECT_EQ(err.find(password), std::string::npos);
  EXPECT_EQ(out.find(user), std::string::npos);
  EXPECT_EQ(err.find(user), std::string::npos);
}

}  // namespace
}  // namespace proxy
