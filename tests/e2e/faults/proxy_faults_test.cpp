// Transport faults during the proxy exchange, HTTP CONNECT and SOCKS5, before and inside the
// proxy's answers, and a proxy that goes silent: each ends the start in a child process with one
// dial error line, status 1 and nothing on standard output. The chat server's host is no loopback
// name, so the route goes through the proxy.

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/harness/harness.h"
#include "tests/proxy/scripted_proxy.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace std::chrono_literals;
using proxytest::ProxyPeer;

const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

struct Row {
  const char* name;
  const char* scheme;
  std::function<void(ProxyPeer&)> script;
  std::string text;  // a regular expression; {proxy} stands for the proxy's address
  const char* deadlineMs = "10000";
};

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

TEST(ProxyFaults, EveryFaultOfTheExchangeIsOneDialErrorLine) {
  testsupport::trustTestCa();  // the child inherits SSL_CERT_FILE
  const std::string resetText =
      R"(read tcp 127\.0\.0\.1:\d+->{proxy}: read: connection reset by peer)";
  auto greeted = [](ProxyPeer& p) {
    p.readExact(3);
    p.write({"\x05\x00", 2});
  };
  // The CONNECT request for "chat.example" (a domain name of 12 bytes) and port 8443.
  auto connectRead = [](ProxyPeer& p) { p.readExact(5 + 12 + 2); };
  const std::vector<Row> rows = {
      {"CONNECT: reset before the answer", "http",
       [](ProxyPeer& p) {
         p.readUntil("\r\n\r\n");
         p.reset();
       },
       resetText},
      {"CONNECT: EOF before the answer", "http", [](ProxyPeer& p) { p.readUntil("\r\n\r\n"); },
       "EOF"},
      {"CONNECT: EOF inside the answer", "http",
       [](ProxyPeer& p) {
         p.readUntil("\r\n\r\n");
         p.write("HTTP/1.1 200 Connection established\r\nVia: x");
       },
       "unexpected EOF"},
      {"CONNECT: reset inside the answer", "http",
       [](ProxyPeer& p) {
         p.readUntil("\r\n\r\n");
         p.write("HTTP/1.1 200 Conn");
         p.reset();
       },
       resetText},
      {"SOCKS5: EOF before the greeting's answer", "socks5", [](ProxyPeer& p) { p.readExact(3); },
       R"(proxy: failed to read greeting from SOCKS5 proxy at {proxy}: EOF)"},
      {"SOCKS5: reset before the greeting's answer", "socks5",
       [](ProxyPeer& p) {
         p.readExact(3);
         p.reset();
       },
       "proxy: failed to read greeting from SOCKS5 proxy at {proxy}: " + resetText},
      {"SOCKS5: EOF inside the connect reply", "socks5",
       [=](ProxyPeer& p) {
         greeted(p);
         connectRead(p);
         p.write({"\x05\x00", 2});
       },
       R"(proxy: failed to read connect reply from SOCKS5 proxy at {proxy}: EOF)"},
      {"SOCKS5: reset inside the bound address", "socks5",
       [=](ProxyPeer& p) {
         greeted(p);
         connectRead(p);
         p.write({"\x05\x00\x00\x01\x7f\x00", 6});
         p.reset();
       },
       "proxy: failed to read address from SOCKS5 proxy at {proxy}: " + resetText},
      // A proxy that goes silent is bounded by the handshake's deadline.
      {"CONNECT: no answer", "http",
       [](ProxyPeer& p) {
         p.readUntil("\r\n\r\n");
         p.readExact(1);  // until the client gives up
       },
       R"(read tcp 127\.0\.0\.1:\d+->{proxy}: i/o timeout)", "300"},
      {"SOCKS5: no answer to the greeting", "socks5",
       [](ProxyPeer& p) {
         p.readExact(3);
         p.readExact(1);
       },
       R"(proxy: failed to read greeting from SOCKS5 proxy at {proxy}: read tcp 127\.0\.0\.1:\d+->{proxy}: i/o timeout)",
       "300"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    proxytest::ScriptedProxy proxy(row.script);
    const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
    guitest::Child child(CONN_HELPER,
                         {{"HTTPS_PROXY", std::string(row.scheme) + "://" + address},
                          {"https_proxy", ""},
                          {"NO_PROXY", ""},
                          {"no_proxy", ""}},
                         {"dial", "chat.example", "8443", row.deadlineMs});
    auto status = child.wait(15s);
    ASSERT_TRUE(status) << "the start did not end";
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(child.out(), "");
    const std::string text =
        replaceAll(row.text, "{proxy}", R"(127\.0\.0\.1:)" + std::to_string(proxy.port()));
    EXPECT_TRUE(std::regex_match(child.err(), std::regex(kStamp + "dial error: " + text + "\n")))
        << child.err();
    EXPECT_EQ(proxy.acceptedCount(), 1);
  }
}

}  // namespace
