// Text from the server is data, never a format or a command: format directives and shell
// syntax in bodies, ids, error texts, undecodable messages and close reasons reach the log
// byte for byte, a proxy's reason phrase reaches the dial error line byte for byte but for
// the controls that could drive the terminal, and nothing the text names is run.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "chat/conn.h"
#include "chat/connection.h"
#include "chat/open_connection.h"
#include "chat/reader.h"
#include "protocol/requests.h"
#include "tests/e2e/harness/harness.h"
#include "tests/proxy/scripted_proxy.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

const std::string kFormats = "%s%n%x%p%%%1$s%99999999d";

// A command that leaves a file behind if any text is ever handed to a shell.
std::string marker() { return testPki().dir + "/ran-a-shell"; }
std::string shellText() {
  return "$(touch " + marker() + ")`touch " + marker() + "`;touch " + marker();
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(ReceivedText, FormatsAndShellSyntaxReachTheLogLiterally) {
  trustTestCa();
  // JSON strings hold the text escaped only where JSON needs it.
  const std::string formats = kFormats;
  const std::string shell = shellText();
  ScriptedServer server(
      {.script = {
           waitFrames(1),
           text(R"({"type":"message","message":{"time":"2024-05-01T12:30:45Z","body":")" + formats +
                R"("}})"),
           text(R"({"type":"messages","messages":[{"id":")" + formats + R"(","body":")" + shell +
                R"("}]})"),
           text(R"({"type":"error","error":")" + formats + shell + R"("})"),
           text(formats + " not JSON " + shell),
           binary(formats),
           closeFrame(1000, formats),
           waitFrames(2),
       }});
  auto conn = chat::openConnection({"localhost", server.port(), "/chat/ws"}, net::deadlineIn(10s));
  ASSERT_TRUE(conn.ok()) << conn.error().text;
  ASSERT_FALSE(chat::trySendMessage(**conn, protocol::subscribeRequest()));
  std::vector<std::string> pieces;
  chat::runReader(**conn, [&](std::string_view p) { pieces.emplace_back(p); });
  EXPECT_EQ(pieces, (std::vector<std::string>{
                        "[2024-05-01T12:30:45Z] " + formats + "\n",
                        "[no-time] " + formats + ": " + shell + "\n",
                        "[error] " + formats + shell + "\n",
                        formats + " not JSON " + shell + "\n",
                        "[non-text message type=2 len=" + std::to_string(formats.size()) + "]\n",
                        "read error: websocket: close 1000 (normal): " + formats + "\n",
                    }));
  EXPECT_FALSE(exists(marker()));
}

TEST(ReceivedText, AProxysReasonPhraseReachesTheDialErrorLineLiterally) {
  trustTestCa();
  const std::string reason = kFormats + " " + shellText();
  proxytest::ScriptedProxy proxy([reason](proxytest::ProxyPeer& p) {
    p.readUntil("\r\n\r\n");
    p.write("HTTP/1.1 403 " + reason + "\r\n\r\n");
  });
  guitest::Child child(CONN_HELPER,
                       {{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port())},
                        {"https_proxy", ""},
                        {"NO_PROXY", ""},
                        {"no_proxy", ""}},
                       {"dial", "chat.example", "8443", "10000"});
  ASSERT_EQ(child.wait(15s), 1);
  EXPECT_EQ(child.out(), "");
  const std::string err = child.err();
  ASSERT_TRUE(std::regex_search(err, std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )")))
      << err;
  EXPECT_EQ(err.substr(20), "dial error: " + reason + "\n");
  EXPECT_FALSE(exists(marker()));
}

TEST(ReceivedText, AProxysReasonPhraseCannotDriveTheTerminal) {
  // C1 controls pass the reply's parser (only C0 controls make a status line malformed): CSI
  // and OSC as characters and CSI as a raw byte, beside text that stays as it is.
  proxytest::ScriptedProxy proxy([](proxytest::ProxyPeer& p) {
    p.readUntil("\r\n\r\n");
    p.write(
        "HTTP/1.1 403 Denied \xC2\x9B"
        "2J \x9B"
        "31m \xC2\x9D"
        "0;owned\xC2\x9C 5 \xE2\x82\xAC\r\n\r\n");
  });
  guitest::Child child(CONN_HELPER,
                       {{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port())},
                        {"https_proxy", ""},
                        {"NO_PROXY", ""},
                        {"no_proxy", ""}},
                       {"dial", "chat.example", "8443", "10000"});
  ASSERT_EQ(child.wait(15s), 1);
  const std::string err = child.err();
  ASSERT_GE(err.size(), 20u) << err;
  EXPECT_EQ(err.substr(20),
            "dial error: Denied \\u009b2J \\x9b31m \\u009d0;owned\\u009c 5 \xE2\x82\xAC\n");
}

}  // namespace
