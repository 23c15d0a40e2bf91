// The real client in a real window under Xvfb, connected through its fixed port to the
// scripted TLS server: the window's title and sizes, posting with the keys a user presses,
// and the ways the program ends.

#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "chat/json_codec.h"
#include "tests/gui/harness.h"
#include "tests/support/scripted_server.h"
#include "toolkit/fonts.h"
#include "window/submit.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

using guitest::kTitle;
// How long to wait for the client, which may run under a sanitizer on a loaded machine;
// every wait ends as soon as what it waits for has happened.
constexpr auto kPatience = 30s;

using guitest::encoded;

std::string postJson(const std::string& text) { return encoded(window::postRequest(text)); }

std::string subscribeJson() {
  chat::jsonMessage m;
  m.Type = "subscribe";
  m.Count = 100;
  return encoded(m);
}

class ChatWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    static const std::string netError = guitest::enterPrivateNetwork();
    ASSERT_EQ(netError, "") << "a private network namespace is needed for port 8443";
    trustTestCa();
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  }

  // Starts the client against server and waits for its window.
  void start(Session session = {}) {
    client.reset();
    forward.reset();
    server = std::make_unique<ScriptedServer>(std::move(session));
    forward = std::make_unique<guitest::PortForward>(8443, server->port());
    ASSERT_TRUE(forward->ok());
    client = std::make_unique<guitest::Child>(
        TESK_CHAT_BINARY,
        std::map<std::string, std::string>{
            {"DISPLAY", xvfb.display()}, {"HTTPS_PROXY", ""}, {"https_proxy", ""}});
    x = std::make_unique<guitest::XClient>(xvfb.display());
    ASSERT_TRUE(x->ok()) << xvfb.display() << ": " << xvfb.log();
    auto w = x->waitMapped(kTitle, kPatience);
    ASSERT_TRUE(w) << "no window; stderr: " << client->err();
    window = *w;
    ASSERT_TRUE(client->waitOutLines(1, kPatience));
    ASSERT_TRUE(x->focus(window.id));
  }

  int xdo(const std::string& args) { return guitest::run(xvfb.display(), "xdotool " + args); }

  // The posts the server received, in order (the subscribe request left out).
  std::vector<std::string> posts(size_t atLeast) {
    ServerConnection& c = server->connection(0);
    EXPECT_TRUE(c.waitFrames(1 + atLeast, kPatience))
        << "frames: " << c.frameCount() << "; the client's standard error: " << client->err();
    std::vector<std::string> out;
    auto messages = c.messages();
    for (size_t i = 1; i < messages.size(); ++i) out.push_back(messages[i].data);
    return out;
  }

  // Waits until the client has ended and returns its status.
  int exitStatus() {
    auto status = client->wait(kPatience);
    EXPECT_TRUE(status) << "the client did not end";
    return status.value_or(-1);
  }

  // The connection ended with a TLS close alert and no WebSocket close frame.
  void expectPoliteClose() {
    ServerConnection& c = server->connection(0);
    EXPECT_TRUE(c.waitClientEnd(kPatience));
    EXPECT_TRUE(c.gotCloseAlert());
    for (const RecordedFrame& f : c.frames()) EXPECT_NE(f.opcode, 8) << "a close frame was sent";
  }

  guitest::Xvfb xvfb;
  std::unique_ptr<ScriptedServer> server;
  std::unique_ptr<guitest::PortForward> forward;
  std::unique_ptr<guitest::Child> client;
  std::unique_ptr<guitest::XClient> x;
  guitest::WindowInfo window;
};

TEST_F(ChatWindowTest, TitleSizeAndMinimumSize) {
  start();
  EXPECT_EQ(window.title, kTitle);
  EXPECT_EQ(window.width, 808);
  EXPECT_EQ(window.height, 600);
  // The content's minimum: the scroll view's 400, the gap of 4 and one row of text with the
  // inner margin of 8 above and below; plus the window's margin of 4 on each side.
  auto faces = toolkit::chooseTextFaces();
  ASSERT_FALSE(faces.empty());
  float row = toolkit::lineHeightForEm(faces[0].path, faces[0].index, 14);
  EXPECT_EQ(window.minWidth, 808);
  EXPECT_EQ(window.minHeight, static_cast<int>(400 + 4 + row + 16 + 8));
  // The subscribe request went out before the window was shown.
  EXPECT_EQ(client->out(), "sent: " + subscribeJson() + "\n");
}

TEST_F(ChatWindowTest, NoWindowIsShownBeforeTheConnectionIsOpen) {
  Session silent;
  silent.answer.silent = true;  // TLS, then no answer to the upgrade request
  server = std::make_unique<ScriptedServer>(std::move(silent));
  forward = std::make_unique<guitest::PortForward>(8443, server->port());
  client = std::make_unique<guitest::Child>(
      TESK_CHAT_BINARY, std::map<std::string, std::string>{{"DISPLAY", xvfb.display()}});
  ASSERT_TRUE(server->connection(0).waitRequest());
  x = std::make_unique<guitest::XClient>(xvfb.display());
  std::this_thread::sleep_for(300ms);
  auto w = x->find(kTitle);
  EXPECT_FALSE(w && w->mapped);
  EXPECT_EQ(client->out(), "");
}

TEST_F(ChatWindowTest, TypedTextAndReturnPostExactlyAndEmptyTheEntry) {
  start();
  ASSERT_EQ(xdo("key Tab"), 0);
  ASSERT_EQ(xdo("type --delay 15 'hello, world'"), 0);
  ASSERT_EQ(xdo("key Return"), 0);
  ASSERT_EQ(posts(1), (std::vector<std::string>{postJson("hello, world")}));
  // The entry is empty and keeps the focus: the next text is posted on its own.
  ASSERT_EQ(xdo("type --delay 15 'again'"), 0);
  ASSERT_EQ(xdo("key Return"), 0);
  EXPECT_EQ(posts(2), (std::vector<std::string>{postJson("hello, world"), postJson("again")}));
  ASSERT_TRUE(client->waitOutLines(3, kPatience));
  EXPECT_EQ(client->out(), "sent: " + subscribeJson() + "\nsent: " + postJson("hello, world") +
                               "\nsent: " + postJson("again") + "\n");
}

TEST_F(ChatWindowTest, ReturnOnAnEmptyEntrySendsNothingAndSpacesAreSentAsTyped) {
  start();
  ASSERT_EQ(xdo("key Tab"), 0);
  ASSERT_EQ(xdo("key Return"), 0);
  ASSERT_EQ(xdo("key KP_Enter"), 0);
  ASSERT_EQ(xdo("type --delay 15 '   '"), 0);
  ASSERT_EQ(xdo("key Return"), 0);
  ASSERT_EQ(xdo("type --delay 15 '  both ends  '"), 0);
  ASSERT_EQ(xdo("key Return"), 0);
  EXPECT_EQ(posts(2), (std::vector<std::string>{postJson("   "), postJson("  both ends  ")}));
  ASSERT_TRUE(client->waitOutLines(3, kPatience));
  EXPECT_EQ(client->out(), "sent: " + subscribeJson() + "\nsent: " + postJson("   ") +
                               "\nsent: " + postJson("  both ends  ") + "\n");
}

TEST_F(ChatWindowTest, KeypadEnterAndShiftReturnPostWithOrWithoutASelection) {
  start();
  ASSERT_EQ(xdo("key Tab"), 0);
  ASSERT_EQ(xdo("type --delay 15 keypad"), 0);
  ASSERT_EQ(xdo("key KP_Enter"), 0);
  ASSERT_EQ(xdo("type --delay 15 shifted"), 0);
  ASSERT_EQ(xdo("key shift+Return"), 0);
  // Part of the text selected: the whole text is posted all the same.
  ASSERT_EQ(xdo("type --delay 15 selected"), 0);
  ASSERT_EQ(xdo("key shift+Left shift+Left"), 0);
  ASSERT_EQ(xdo("key Return"), 0);
  EXPECT_EQ(posts(3), (std::vector<std::string>{postJson("keypad"), postJson("shifted"),
                                                postJson("selected")}));
}

TEST_F(ChatWindowTest, HoldingReturnPostsOnce) {
  start();
  ASSERT_EQ(xdo("key Tab"), 0);
  // Held keys repeat on this display: a held letter types itself many times.
  ASSERT_EQ(xdo("keydown a"), 0);
  std::this_thread::sleep_for(1200ms);
  ASSERT_EQ(xdo("keyup a"), 0);
  ASSERT_EQ(xdo("key Return"), 0);
  auto first = posts(1);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_GT(first[0].size(), postJson("aa").size()) << first[0];
  ASSERT_EQ(xdo("type --delay 15 held"), 0);
  ASSERT_EQ(xdo("keydown Return"), 0);
  std::this_thread::sleep_for(1200ms);  // long enough for the key to repeat
  ASSERT_EQ(xdo("keyup Return"), 0);
  ASSERT_EQ(xdo("type --delay 15 next"), 0);
  ASSERT_EQ(xdo("key Return"), 0);
  auto all = posts(3);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1], postJson("held"));
  EXPECT_EQ(all[2], postJson("next"));
}

TEST_F(ChatWindowTest, PastedTwoLinesPostAsOneLine) {
  start();
  ASSERT_EQ(guitest::run(xvfb.display(),
                         "printf 'first line\\nsecond line' | xclip -selection clipboard"),
            0);
  ASSERT_EQ(xdo("key Tab"), 0);
  ASSERT_EQ(xdo("key ctrl+v"), 0);
  ASSERT_EQ(xdo("key Return"), 0);
  EXPECT_EQ(posts(1), (std::vector<std::string>{postJson("first line second line")}));
}

TEST_F(ChatWindowTest, ClosingTheWindowEndsWithStatusZeroAndATlsCloseAlert) {
  start();
  x->sendDeleteWindow(window.id);
  EXPECT_EQ(exitStatus(), 0);
  expectPoliteClose();
  EXPECT_EQ(client->err(), "");
}

TEST_F(ChatWindowTest, ClosingWhileMessagesPourInEndsNormally) {
  Session busy;
  busy.script = {generate(300000, [](size_t i) {
    chat::jsonMessage m;
    m.Type = "message";
    m.Message = chat::chatMessage{std::to_string(i), {}, "message " + std::to_string(i)};
    return frameBytes({.payload = encoded(m)});
  })};
  start(std::move(busy));
  std::this_thread::sleep_for(300ms);
  x->sendDeleteWindow(window.id);
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_EQ(client->err(), "");
  // Unread messages make the client's TCP close a reset, which may overtake its close
  // alert; what must hold is that no WebSocket close frame went out.
  ServerConnection& c = server->connection(0);
  EXPECT_TRUE(c.waitClientEnd(kPatience));
  for (const RecordedFrame& f : c.frames()) EXPECT_NE(f.opcode, 8) << "a close frame was sent";
}

TEST_F(ChatWindowTest, InterruptAndTerminationSignalsEndLikeClosingTheWindow) {
  for (int signo : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signo);
    start();
    kill(client->pid(), signo);
    EXPECT_EQ(exitStatus(), 0);
    expectPoliteClose();
  }
}

TEST_F(ChatWindowTest, AWindowSmallerThanTheMinimumKeepsWorking) {
  start();
  // Without a window manager nothing enforces the hints, so the client must cope with a
  // smaller window as well: it stays up and keeps posting.
  x->resize(window.id, 400, 300);
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(xdo("key Tab"), 0);
  ASSERT_EQ(xdo("type --delay 15 small"), 0);
  ASSERT_EQ(xdo("key Return"), 0);
  EXPECT_EQ(posts(1), (std::vector<std::string>{postJson("small")}));
  auto w = x->find(kTitle);
  ASSERT_TRUE(w) << client->err();
  EXPECT_EQ(w->minWidth, 808);
}

TEST(ChatWindowNoDisplay, ADisplayThatCannotBeOpenedGivesOneDatedLineAndStatusOne) {
  guitest::Child client(TESK_CHAT_BINARY, {{"DISPLAY", ":65000"}});
  auto status = client.wait(15s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(client.out(), "");
  EXPECT_TRUE(std::regex_match(
      client.err(), std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} display error: .+\n)")))
      << client.err();
}

}  // namespace
