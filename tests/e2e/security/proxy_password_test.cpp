// The proxy's password appears in no output: not on standard output or standard error (each
// failure of the proxy route and a successful start, in conn_helper, a child process), and
// not in the log of a connection made through the tunnel. Neither the decoded password, nor
// its form in the URL, nor the Basic credentials of the CONNECT request.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "chat/conn.h"
#include "chat/connection.h"
#include "chat/open_connection.h"
#include "chat/reader.h"
#include "protocol/requests.h"
#include "tests/e2e/harness/harness.h"
#include "tests/proxy/scripted_proxy.h"
#include "tests/support/refused_port.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace std::chrono_literals;
using proxytest::ProxyPeer;
using proxytest::ScriptedProxy;
using testsupport::Cert;
using testsupport::ScriptedServer;

// In the URL the password is percent-encoded; decoded it is "Pa@ss-w0rd-7781".
const std::string kUser = "alice";
const std::string kUrlPassword = "Pa%40ss-w0rd-7781";
const std::string kPassword = "Pa@ss-w0rd-7781";

std::string base64(const std::string& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Every form in which the password could leak.
std::vector<std::string> secrets() {
  return {kPassword, kUrlPassword, "w0rd-7781", base64(kUser + ":" + kPassword)};
}

void expectNoSecret(const std::string& output) {
  for (const std::string& s : secrets()) {
    EXPECT_EQ(output.find(s), std::string::npos) << "the password shows in: " << output;
  }
}

std::string proxyUrl(const std::string& scheme, const std::string& hostPort) {
  return scheme + "://" + kUser + ":" + kUrlPassword + "@" + hostPort;
}

struct Row {
  const char* name;
  const char* scheme;
  std::function<void(ProxyPeer&)> script;  // none: nothing listens at the proxy's port
  const char* host = "chat.example";       // the chat server's host
  int status = 1;
};

TEST(ProxyPassword, NoOutputOfTheStartHoldsIt) {
  testsupport::trustTestCa();
  // A relay to a scripted chat server whose certificate names "wrong.example".
  ScriptedServer chat({.script = {testsupport::waitClientEnd()}}, Cert::WrongHost);
  const uint16_t chatPort = chat.port();
  auto tunnel = [chatPort](ProxyPeer& p) {
    p.readUntil("\r\n\r\n");
    p.write("HTTP/1.1 200 Connection established\r\n\r\n");
    p.relayTo(chatPort);
  };
  auto greet = [](ProxyPeer& p) {
    p.readExact(4);
    p.write({"\x05\x02", 2});
    p.readExact(2 + kUser.size() + 1 + kPassword.size());
  };
  const std::vector<Row> rows = {
      {"407 from the HTTP proxy", "http",
       [](ProxyPeer& p) {
         p.readUntil("\r\n\r\n");
         p.write("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n");
       }},
      {"nothing listens", "http", nullptr},
      {"the HTTP proxy hangs up", "http", [](ProxyPeer& p) { p.readUntil("\r\n\r\n"); }},
      {"the HTTP proxy resets", "http",
       [](ProxyPeer& p) {
         p.readUntil("\r\n\r\n");
         p.reset();
       }},
      {"SOCKS5 refuses the password", "socks5",
       [=](ProxyPeer& p) {
         greet(p);
         p.write({"\x01\x01", 2});
       }},
      {"SOCKS5 cannot connect", "socks5",
       [=](ProxyPeer& p) {
         greet(p);
         p.write({"\x01\x00", 2});
         p.readExact(5 + 12 + 2);
         p.write({"\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10});
       }},
      {"SOCKS5 hangs up mid-answer", "socks5",
       [=](ProxyPeer& p) {
         greet(p);
         p.write({"\x01", 1});
       }},
      {"an unknown scheme", "https", [](ProxyPeer&) {}},
      {"the certificate does not name the host", "http", tunnel},
      {"a successful start", "http", tunnel, "wrong.example", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<ScriptedProxy> proxy;
    testsupport::RefusedPort refused;
    uint16_t port = refused.port();
    if (row.script) {
      proxy = std::make_unique<ScriptedProxy>(row.script);
      port = proxy->port();
    }
    guitest::Child child(
        CONN_HELPER,
        {{"HTTPS_PROXY", proxyUrl(row.scheme, "127.0.0.1:" + std::to_string(port))},
         {"https_proxy", ""},
         {"NO_PROXY", ""},
         {"no_proxy", ""}},
        {"dial", row.host, std::to_string(chatPort), "10000"});
    auto status = child.wait(15s);
    ASSERT_TRUE(status) << "the start did not end";
    EXPECT_EQ(*status, row.status) << child.err();
    EXPECT_FALSE(child.err().empty() && child.out().empty()) << "no output to look at";
    expectNoSecret(child.out());
    expectNoSecret(child.err());
  }
}

TEST(ProxyPassword, TheLogOfATunnelledConnectionDoesNotHoldIt) {
  testsupport::trustTestCa();
  ScriptedServer chat({.script = {testsupport::waitFrames(1),
                                  testsupport::text(R"({"type":"error","error":"through"})"),
                                  testsupport::reset()}},
                      Cert::WrongHost);
  const uint16_t chatPort = chat.port();
  ScriptedProxy proxy([chatPort](ProxyPeer& p) {
    p.readUntil("\r\n\r\n");
    p.write("HTTP/1.1 200 Connection established\r\n\r\n");
    p.relayTo(chatPort);
  });
  // Only this thread reads the environment; the scripted peers never do.
  ::setenv("HTTPS_PROXY", proxyUrl("http", "127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  auto conn = chat::openConnection({"wrong.example", chatPort, "/chat/ws"}, net::deadlineIn(10s));
  ::unsetenv("HTTPS_PROXY");
  ASSERT_TRUE(conn.ok()) << conn.error().text;
  ASSERT_FALSE(chat::trySendMessage(**conn, protocol::subscribeRequest()));
  std::vector<std::string> pieces;
  chat::runReader(**conn, [&](std::string_view p) { pieces.emplace_back(p); });
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], "[error] through\n");
  EXPECT_THAT(pieces[1], ::testing::StartsWith("read error: "));
  for (const std::string& p : pieces) expectNoSecret(p);
  // The password did reach the proxy, so the search above looked for the right bytes.
  EXPECT_NE(proxy.received().find(base64(kUser + ":" + kPassword)), std::string::npos);
}

}  // namespace
