// Real client windows under Xvfb against the real local server, on the client's own port
// 8443 inside a private network namespace. The text of a window's log cannot be read from
// outside the process, so these tests check what can be seen: the echo lines, the pixels of
// the logs (windows that received the same lines draw the same picture), what the server
// sent to each connection, how each window answers the server's shutdown, and the fatal line
// of a post after it. The log lines themselves are checked with the same client code in
// real_client_test.cpp.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <thread>

#include "protocol/json_codec.h"
#include "tests/e2e/harness/harness.h"
#include "tests/support/read_file.h"
#include "tests/support/test_client/server_process.h"
#include "tests/support/test_client/ws_test_client.h"
#include "tests/tools/window_pixels.h"

namespace servertest {
namespace {

using namespace std::chrono_literals;

using guitest::kTitle;

// One tesk-chat window on an Xvfb of its own, so each is the only window on its display.
struct Window {
  explicit Window(const std::string& caFile) {
    if (xvfb.display().empty()) throw std::runtime_error("Xvfb did not start");
    client = std::make_unique<guitest::Child>(
        TESK_CHAT_BINARY, std::map<std::string, std::string>{{"DISPLAY", xvfb.display()},
                                                             {"SSL_CERT_FILE", caFile},
                                                             {"HTTPS_PROXY", ""},
                                                             {"https_proxy", ""}});
    x = std::make_unique<guitest::XClient>(xvfb.display());
    auto w = x->waitMapped(kTitle);
    if (!w) throw std::runtime_error("no window; stderr: " + client->err());
    id = w->id;
    if (!client->waitOutLines(1)) throw std::runtime_error("no subscribe echo");
    if (xdo("windowfocus --sync " + std::to_string(id)) != 0 || xdo("key Tab") != 0)
      throw std::runtime_error("cannot focus the entry");
  }
  int xdo(const std::string& args) { return guitest::run(xvfb.display(), "xdotool " + args); }
  // Types text and Return, and waits for the echo line of the post.
  void post(const std::string& text) {
    const std::string out = client->out();
    const size_t lines = static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
    ASSERT_EQ(xdo("type --delay 10 '" + text + "'"), 0);
    ASSERT_EQ(xdo("key Return"), 0);
    ASSERT_TRUE(client->waitOutLines(lines + 1, 15s)) << client->err();
  }

  guitest::Xvfb xvfb;
  std::unique_ptr<guitest::Child> client;
  std::unique_ptr<guitest::XClient> x;
  unsigned long id = 0;
};

// Waits until the windows show the same log, which differs from `before`.
bool sameLogs(const std::vector<struct Window*>& windows, const std::string& before);

bool sameLogs(const std::vector<Window*>& windows, const std::string& before) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    const std::string first = logPixels(windows[0]->xvfb.display(), windows[0]->id);
    bool same = !first.empty() && first != before;
    for (size_t i = 1; same && i < windows.size(); ++i)
      same = logPixels(windows[i]->xvfb.display(), windows[i]->id) == first;
    if (same) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::string postEcho(const std::string& text) {
  protocol::jsonMessage m;
  m.Type = "post";
  m.Message = protocol::chatMessage{};
  m.Message->Body = text;
  return "sent: " + *protocol::encodeMessage(m) + "\n";
}

class ChatWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string m = guitest::missingWindowPrograms(); !m.empty()) GTEST_SKIP() << m;
    if (std::string e = guitest::enterPrivateNetwork(); !e.empty()) GTEST_FAIL() << e;
    server =
        std::make_unique<ServerProcess>(std::vector<std::string>{"--listen", "localhost:8443"});
    ASSERT_EQ(server->port(), 8443);
  }

  // An observer on the side, subscribed like a window, that sees what the server sends.
  std::unique_ptr<ws_test::Client> observer() {
    auto c = ws_test::Client::connect("127.0.0.1", 8443, devCerts().caFile, 15s);
    EXPECT_TRUE(c.ok());
    EXPECT_TRUE((*c)->upgrade().ok());
    EXPECT_TRUE((*c)->sendText(R"({"type":"subscribe","count":100})"));
    return std::move(*c);
  }

  std::unique_ptr<ServerProcess> server;
};

// The number of text messages the server sent to each connection that closed, by the order
// in which they closed.
std::vector<int> messagesOut(const std::string& log) {
  std::vector<int> out;
  static const std::regex line(
      R"(closed 1001 \(going away\): server shutting down \([^,]+, \d+ messages in, (\d+) out\))");
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
    out.push_back(std::stoi((*it)[1]));
  return out;
}

TEST_F(ChatWindows, PostsOfTwoWindowsReachBothAndALateWindowGetsTheBatch) {
  Window a(devCerts().caFile);
  Window b(devCerts().caFile);
  auto watch = observer();
  const std::string emptyLog = logPixels(a.xvfb.display(), a.id);
  ASSERT_FALSE(emptyLog.empty());

  a.post("hello from a");
  auto first = watch->readText();
  ASSERT_TRUE(first.ok());
  b.post("hi from b");
  auto second = watch->readText();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(protocol::decodeMessage(*first)->Message->Body, "hello from a");
  EXPECT_EQ(protocol::decodeMessage(*second)->Message->Body, "hi from b");
  ASSERT_TRUE(a.client->waitOutLines(2));
  EXPECT_EQ(a.client->out().substr(a.client->out().find('\n') + 1), postEcho("hello from a"));

  // Each window draws its log from what its reader received. Drawn alike, the logs of a and b
  // hold the same lines in the same order, and the late window's batch shows them again.
  EXPECT_TRUE(sameLogs({&a, &b}, emptyLog));
  Window late(devCerts().caFile);
  EXPECT_TRUE(sameLogs({&a, &b, &late}, emptyLog));
  watch->closeTls();
  watch.reset();
  ASSERT_TRUE(server->waitForLog("disconnected: closed by client"));
  // Shut down with every window still open: each answers the close frame in time, and each
  // was sent what it should show: both posts for a and b, one batch for the late window.
  EXPECT_EQ(server->stop(SIGTERM), 0);
  const std::string log = server->log();
  EXPECT_EQ(log.find("did not answer"), std::string::npos) << log;
  auto out = messagesOut(log);
  ASSERT_EQ(out.size(), 3u) << log;
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, (std::vector<int>{1, 2, 2})) << log;

  // The reader of each window has read the close: the next post ends the program with the
  // send failure, and nothing is echoed.
  for (Window* w : {&a, &late}) {
    ASSERT_EQ(w->xdo("type --delay 10 'too late'"), 0);
    ASSERT_EQ(w->xdo("key Return"), 0);
    auto status = w->client->wait(15s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    EXPECT_TRUE(std::regex_match(
        w->client->err(),
        std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d write error: websocket: close sent\n)")))
        << w->client->err();
    EXPECT_EQ(w->client->out().find("too late"), std::string::npos);
  }
}

}  // namespace
}  // namespace servertest

namespace servertest {
namespace {

// scripts/run as a user runs it, with the program built already: it starts the server on
// port 8443, the window connects to it, and closing the window stops the server again.
TEST(RunScriptWindow, StartsServerAndWindowAndStopsTheServerWhenTheWindowCloses) {
  if (std::string m = guitest::missingWindowPrograms(); !m.empty()) GTEST_SKIP() << m;
  if (std::string e = guitest::enterPrivateNetwork(); !e.empty()) GTEST_FAIL() << e;
  guitest::Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty());
  const std::string home = makeTempDir();
  // Should the test end early, the server the script started is stopped here, as the script
  // itself would have done.
  struct StopServer {
    std::string pidFile;
    ~StopServer() {
      runShell("p=$(cat '" + pidFile + "' 2>/dev/null) && kill \"$p\" 2>/dev/null; true");
    }
  } stopServer{home + "/tesk-chat/server.pid"};
  guitest::Child run(TESK_SOURCE_DIR "/scripts/run", {{"DISPLAY", xvfb.display()},
                                                      {"XDG_CACHE_HOME", home},
                                                      {"TESK_RUN_PREBUILT", TESK_BUILD_DIR},
                                                      {"TESK_RUN_PORT", ""},
                                                      {"TESK_RUN_CLIENT", ""},
                                                      {"SSL_CERT_FILE", ""},
                                                      {"HTTPS_PROXY", ""},
                                                      {"https_proxy", ""}});
  guitest::XClient x(xvfb.display());
  auto w = x.waitMapped(kTitle, 20s);
  ASSERT_TRUE(w) << run.err();
  ASSERT_TRUE(run.waitOutLines(1)) << run.err();
  auto xdo = [&](const std::string& args) {
    return guitest::run(xvfb.display(), "xdotool " + args);
  };
  ASSERT_EQ(xdo("windowfocus --sync " + std::to_string(w->id)), 0);
  ASSERT_EQ(xdo("key Tab"), 0);
  ASSERT_EQ(xdo("type --delay 10 'hi there'"), 0);
  ASSERT_EQ(xdo("key Return"), 0);
  ASSERT_TRUE(run.waitOutLines(2)) << run.err();
  EXPECT_EQ(run.out().substr(run.out().find('\n') + 1), postEcho("hi there"));

  // Desktops match the running window to the installed entry by its WM_CLASS.
  std::ifstream entryFile(TESK_SOURCE_DIR "/data/tesk-chat.desktop");
  std::string line, wmClass;
  while (std::getline(entryFile, line))
    if (line.rfind("StartupWMClass=", 0) == 0) wmClass = line.substr(15);
  FILE* xprop = popen(
      ("DISPLAY=" + xvfb.display() + " xprop -id " + std::to_string(w->id) + " WM_CLASS").c_str(),
      "r");
  ASSERT_FALSE(wmClass.empty());
  ASSERT_TRUE(xprop);
  char buf[512] = {};
  std::string props = fgets(buf, sizeof buf, xprop) ? buf : "";
  pclose(xprop);
  EXPECT_NE(props.find(", \"" + wmClass + "\"\n"), std::string::npos) << props;

  x.sendDeleteWindow(w->id);
  auto status = run.wait(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << run.err();
  const std::string log = testsupport::readFile(home + "/tesk-chat/server.log");
  EXPECT_NE(log.find("listening on wss://localhost:8443/chat/ws"), std::string::npos);
  EXPECT_NE(log.find("disconnected: closed by client ("), std::string::npos) << log;
  EXPECT_NE(log.find("2 messages in, 1 out)"), std::string::npos) << log;
  EXPECT_NE(log.find("stopped"), std::string::npos) << log;
  runShell("rm -rf '" + home + "'");
}

}  // namespace
}  // namespace servertest
