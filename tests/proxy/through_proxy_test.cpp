// The whole opening handshake through both tunnels: scripted proxies and a real squid relay
// to the scripted TLS WebSocket server. The chat server's host is "wrong.example" (the test
// certificate that names it comes from the trusted test CA): no loopback name, so the route
// goes through the proxy, which maps that name to 127.0.0.1.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "chat/conn.h"
#include "chat/connection.h"
#include "chat/open_connection.h"
#include "chat/read_message.h"
#include "tests/proxy/scripted_proxy.h"
#include "tests/proxy/squid_process.h"
#include "tests/support/scripted_server.h"

namespace chat {
namespace {

using namespace std::chrono_literals;
using proxytest::ProxyPeer;
using proxytest::ScriptedProxy;
using testsupport::Cert;
using testsupport::ScriptedServer;
using testsupport::Session;

constexpr const char* kTestHost = "wrong.example";

// Clears the proxy variables for one test and again at its end. The environment is not safe
// to change while another thread reads it; only the test's own thread does (the scripted
// servers and proxies never read it), so tests may set variables once their ports are known.
class ClearedProxyVars {
 public:
  ClearedProxyVars() { clear(); }
  ~ClearedProxyVars() { clear(); }

 private:
  static void clear() {
    for (const char* name :
         {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) {
      ::unsetenv(name);
    }
  }
};

class ThroughProxyTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::trustTestCa(); }

  static base::Result<std::unique_ptr<Conn>> connect(uint16_t serverPort,
                                                     std::chrono::milliseconds limit = 10s) {
    return openConnection(Endpoint{kTestHost, serverPort, "/chat/ws"}, net::deadlineIn(limit));
  }

  // Opens the connection and checks that the upgrade went through and a message comes back.
  static void expectWorkingConnection(uint16_t serverPort, ScriptedServer& server) {
    auto conn = connect(serverPort);
    ASSERT_TRUE(conn.ok()) << conn.error().text;
    auto& c = server.connection(0);
    ASSERT_TRUE(c.waitRequest());
    EXPECT_EQ(c.request().rfind("GET /chat/ws HTTP/1.1\r\n", 0), 0u) << c.request();
    auto msg = readMessage(**conn);
    ASSERT_TRUE(msg.ok()) << msg.error().text;
    EXPECT_EQ(msg->data, "through the tunnel");
    closeConnection(**conn);
  }

  static Session greeting() {
    Session s;
    s.script = {testsupport::text("through the tunnel"), testsupport::waitClientEnd()};
    return s;
  }
};

std::string connectRequestFor(uint16_t port) {
  std::string target = std::string(kTestHost) + ":" + std::to_string(port);
  return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
         "\r\nUser-Agent: tesk-chat/1.0\r\n\r\n";
}

TEST_F(ThroughProxyTest, HttpTunnel) {
  ClearedProxyVars vars;
  ScriptedServer server(greeting(), Cert::WrongHost);
  const uint16_t serverPort = server.port();
  ScriptedProxy proxy([serverPort](ProxyPeer& p) {
    p.readUntil("\r\n\r\n");
    p.write("HTTP/1.1 200 Connection established\r\n\r\n");
    p.relayTo(serverPort);
  });
  // A bare host and port, read as an http proxy.
  ::setenv("HTTPS_PROXY", ("127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  expectWorkingConnection(serverPort, server);
  EXPECT_EQ(proxy.received(), connectRequestFor(serverPort));
}

TEST_F(ThroughProxyTest, Socks5Tunnel) {
  ClearedProxyVars vars;
  ScriptedServer server(greeting(), Cert::WrongHost);
  uint16_t serverPort = server.port();
  ScriptedProxy proxy([serverPort](ProxyPeer& p) {
    p.readExact(3);
    p.write(std::string("\x05\x00", 2));
    p.readExact(5 + 13 + 2);
    p.write(std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x38", 10));
    p.relayTo(serverPort);
  });
  ::setenv("https_proxy", ("socks5://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  expectWorkingConnection(serverPort, server);
  std::string want("\x05\x01\x00\x05\x01\x00\x03\x0d", 8);
  want += kTestHost;
  want.push_back(static_cast<char>(serverPort >> 8));
  want.push_back(static_cast<char>(serverPort & 0xff));
  EXPECT_EQ(proxy.received(), want);
}

TEST_F(ThroughProxyTest, FailuresOfTheProxyReachTheCaller) {
  ClearedProxyVars vars;
  ScriptedProxy authProxy([](ProxyPeer& p) {
    p.readUntil("\r\n\r\n");
    p.write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n");
  });
  ScriptedProxy socksProxy([](ProxyPeer& p) {
    p.readExact(3);
    p.write(std::string("\x05\x00", 2));
    p.readExact(5 + 13 + 2);
    p.write(std::string("\x05\x05\x00\x01", 4));
  });
  struct Case {
    std::string setting, text;
  };
  const std::string socksAddress = "127.0.0.1:" + std::to_string(socksProxy.port());
  const Case cases[] = {
      {"127.0.0.1:" + std::to_string(authProxy.port()), "Proxy Authentication Required"},
      {"socks5://" + socksAddress,
       "proxy: SOCKS5 proxy at " + socksAddress + " failed to connect: connection refused"},
      {"https://127.0.0.1:" + std::to_string(authProxy.port()), "proxy: unknown scheme: https"},
  };
  for (const auto& c : cases) {
    ::setenv("HTTPS_PROXY", c.setting.c_str(), 1);
    auto conn = connect(8443);
    ASSERT_FALSE(conn.ok()) << c.setting;
    EXPECT_EQ(conn.error().text, c.text);
  }
}

TEST_F(ThroughProxyTest, HttpProxyAloneAndExcludedHostsGoDirect) {
  ClearedProxyVars vars;
  ScriptedProxy proxy([](ProxyPeer&) {});
  const std::string url = "http://127.0.0.1:" + std::to_string(proxy.port());
  // Direct, the test host does not resolve: the lookup's failure shows the route taken.
  const std::vector<std::pair<std::string, std::string>> setups[] = {
      {{"HTTP_PROXY", url}, {"http_proxy", url}},
      {{"HTTPS_PROXY", url}, {"NO_PROXY", ".example"}},
      {{"HTTPS_PROXY", url}, {"no_proxy", "other.org, Wrong.Example"}},
  };
  for (const auto& setup : setups) {
    for (const auto& [name, value] : setup) ::setenv(name.c_str(), value.c_str(), 1);
    auto conn = connect(8443);
    ASSERT_FALSE(conn.ok());
    EXPECT_NE(conn.error().text.find("lookup wrong.example"), std::string::npos)
        << conn.error().text;
    for (const auto& [name, value] : setup) ::unsetenv(name.c_str());
  }
  EXPECT_EQ(proxy.acceptedCount(), 0);
}

class SquidTest : public ThroughProxyTest {};

TEST_F(SquidTest, TunnelsToTheChatServerAndRefusesOtherPorts) {
  if (proxytest::SquidProcess::binary().empty())
    GTEST_SKIP() << "squid is not installed (Debian package squid)";
  ClearedProxyVars vars;
  ScriptedServer server(greeting(), Cert::WrongHost);
  const uint16_t closedPort = proxytest::unusedPort();
  std::string why;
  auto squid = proxytest::SquidProcess::start({{kTestHost, "127.0.0.1"}}, {server.port()}, &why);
  ASSERT_TRUE(squid.has_value()) << why;
  ::setenv("HTTPS_PROXY", ("http://127.0.0.1:" + std::to_string(squid->port())).c_str(), 1);

  expectWorkingConnection(server.port(), server);
  // squid logs a tunnel once it has ended.
  const std::string logged = "CONNECT wrong.example:" + std::to_string(server.port());
  for (int i = 0; i < 100 && squid->accessLog().find(logged) == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(squid->accessLog().find(logged), std::string::npos) << squid->accessLog();

  // squid's own refusal (its ACL allows only the chat server's port) reaches the caller.
  auto refused = connect(closedPort);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, "Forbidden");
}

}  // namespace
}  // namespace chat
