// Faults seen from the real client under Xvfb, connected through its fixed port to scripted
// peers: every fault of the opening handshake ends it with one dial error line before any
// window shows; after every fault of the message stream closing the window still exits 0; a
// peer that stops reading stalls the window until it reads again, and nothing posted
// meanwhile is lost; a flood of messages does not keep the window from taking input.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "protocol/json_codec.h"
#include "tests/e2e/harness/window_test.h"
#include "tests/proxy/scripted_proxy.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

using guitest::kTitle;
const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";
// The client reaches the forwarder at localhost on its port by either loopback address.
const std::string kPeer = R"((127\.0\.0\.1|\[::1\]):)" + std::to_string(guitest::kChatPort);
const std::string kLocal = R"((127\.0\.0\.1|\[::1\]):\d+)";

using guitest::postJson;
using guitest::subscribeJson;

size_t lineCount(const std::string& s) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

// Reads one TLS record (the client's hello) from a raw peer.
void readRecord(proxytest::ProxyPeer& p) {
  std::string header = p.readExact(5);
  if (header.size() < 5) return;
  size_t length = (static_cast<uint8_t>(header[3]) << 8) | static_cast<uint8_t>(header[4]);
  p.readExact(length);
}

class WindowFaults : public guitest::WindowTest {
 protected:
  // Starts the client against a scripted server and waits for its window and its subscribe.
  void start(Session session) { startWindow(std::move(session), {}, 10s); }

  // Waits until the top of the log shows at least rows lines of text (bands of pixel rows with
  // something drawn, blank rows between them); the bands found.
  size_t waitLogRows(size_t rows) {
    constexpr int kWidth = 600, kHeight = 200;
    size_t bands = 0;
    for (auto until = std::chrono::steady_clock::now() + 10s;
         bands < rows && std::chrono::steady_clock::now() < until;) {
      const std::vector<uint32_t> p = x->capture(window.id, 16, 12, kWidth, kHeight);
      if (p.size() != size_t{kWidth} * kHeight) return 0;
      bands = 0;
      bool inBand = false;
      for (int y = 0; y < kHeight; ++y) {
        const auto row = p.begin() + y * kWidth;
        const bool ink = std::any_of(row, row + kWidth, [&](uint32_t c) { return c != p[0]; });
        if (ink && !inBand) ++bands;
        inBand = ink;
      }
      if (bands < rows) std::this_thread::sleep_for(30ms);
    }
    return bands;
  }

  // Closes the window as a window manager does and returns the exit status.
  int closeWindow() {
    x->sendDeleteWindow(window.id);
    auto status = client->wait(15s);
    EXPECT_TRUE(status) << "the client did not end after its window was closed";
    return status.value_or(-1);
  }

  // Has the server stop reading, then posts large pastes until one is held in the send: its
  // echo line does not come. Returns every text posted, the held one last.
  std::vector<std::string> postUntilStalled() {
    // Socket buffers of this test's own network namespace, so that a few posts fill them.
    std::ofstream("/proc/sys/net/ipv4/tcp_wmem") << "4096 65536 524288";
    std::ofstream("/proc/sys/net/ipv4/tcp_rmem") << "4096 131072 524288";
    Session s;
    s.receiveBuffer = 256 * 1024;
    s.script = {waitFrames(1), stopReading()};
    start(std::move(s));
    if (HasFatalFailure() || !server->connection(0).waitScriptDone()) return {};
    if (guitest::run(xvfb.display(),
                     "head -c 500000 /dev/zero | tr '\\0' a | "
                     "xclip -selection clipboard 2>/dev/null") != 0 ||
        xdo("key Tab") != 0) {
      return {};
    }
    const std::string pasted(500000, 'a');
    std::vector<std::string> typed;
    for (int i = 1; i <= 40; ++i) {
      const std::string prefix = "post" + std::to_string(i) + "-";
      typed.push_back(prefix + pasted);
      if (type(prefix) != 0 || xdo("key ctrl+v") != 0 || xdo("key Return") != 0) {
        return {};
      }
      // A slow post is told apart from a held one by waiting longer.
      if (!client->waitOutLines(1 + typed.size(), 2s) &&
          !client->waitOutLines(1 + typed.size(), 3s)) {
        return typed;
      }
    }
    return {};
  }
};

TEST_F(WindowFaults, EveryHandshakeFaultIsOneDialErrorLineAndNoWindow) {
  // A peer that speaks no TLS: it reads the client's hello and then ends.
  using RawEnd = std::function<void(proxytest::ProxyPeer&)>;
  const RawEnd rawReset = [](proxytest::ProxyPeer& p) { p.reset(); };
  const RawEnd rawFin = [](proxytest::ProxyPeer&) {};
  // A close_notify alert in the clear, as a server that gives up before its hello.
  const RawEnd rawAlert = [](proxytest::ProxyPeer& p) {
    p.write({"\x15\x03\x03\x00\x02\x01\x00", 7});
  };
  // An upgrade answer cut short after the TLS handshake.
  const std::string partial = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n";

  struct Row {
    std::string name;
    std::optional<RawEnd> raw;        // before the TLS handshake completes
    std::optional<std::string> sent;  // after it: what of the answer goes out first
    std::optional<Step> end;
    std::string text;  // a regular expression
  };
  const std::string resetText =
      "read tcp " + kLocal + "->" + kPeer + ": read: connection reset by peer";
  const std::vector<Row> rows = {
      {"TLS: reset", rawReset, {}, {}, resetText},
      {"TLS: EOF", rawFin, {}, {}, "tls: handshake: server closed the connection"},
      {"TLS: close alert", rawAlert, {}, {}, "tls: handshake: server closed the connection"},
      {"answer not begun: reset", {}, "", reset(), resetText},
      {"answer not begun: EOF", {}, "", fin(), "EOF"},
      {"answer not begun: close alert", {}, "", closeAlert(), "EOF"},
      {"answer not begun: EOF inside a record", {}, "", cutRecord(partial), "unexpected EOF"},
      {"inside the answer: reset", {}, partial, reset(), resetText},
      {"inside the answer: EOF", {}, partial, fin(), "unexpected EOF"},
      {"inside the answer: close alert", {}, partial, closeAlert(), "unexpected EOF"},
      {"inside the answer: EOF inside a record",
       {},
       partial,
       cutRecord("Connection: Upgrade\r\n"),
       "unexpected EOF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<proxytest::ScriptedProxy> rawPeer;
    if (row.raw) {
      RawEnd end = *row.raw;
      rawPeer = std::make_unique<proxytest::ScriptedProxy>([end](proxytest::ProxyPeer& p) {
        readRecord(p);
        end(p);
      });
      server.reset();
      launch(rawPeer->port());
    } else {
      Session s;
      s.answer.raw = *row.sent;
      s.script = {*row.end};
      server = std::make_unique<ScriptedServer>(std::move(s));
      launch(server->port());
    }
    // Watch the display until the client ends: its window must never be mapped.
    bool mapped = false;
    std::optional<int> status;
    auto until = std::chrono::steady_clock::now() + 20s;
    while (!status && std::chrono::steady_clock::now() < until) {
      auto w = x->find(kTitle);
      if (w && w->mapped) mapped = true;
      status = client->wait(10ms);
    }
    ASSERT_TRUE(status) << "the client did not end";
    EXPECT_EQ(*status, 1);
    EXPECT_FALSE(mapped) << "a window was shown";
    EXPECT_EQ(client->out(), "");
    EXPECT_TRUE(
        std::regex_match(client->err(), std::regex(kStamp + "dial error: " + row.text + "\n")))
        << client->err();
  }
}

TEST_F(WindowFaults, ClosingTheWindowAfterEveryReadFaultExitsZero) {
  struct Row {
    const char* name;
    std::vector<Step> end;
  };
  const std::vector<Row> rows = {
      {"close alert between messages", {closeAlert()}},
      {"EOF inside a frame", {raw("\x81\x7e\x01"), fin()}},
      {"EOF inside a record", {cutRecord()}},
      {"reset inside a payload", {raw("\x81\x7e\x01\x00partial"), reset()}},
      {"close frame", {closeFrame(1000, "bye"), waitFrames(2)}},
      {"malformed frame", {frame({.payload = "m", .mask = {{1, 2, 3, 4}}}), waitFrames(2)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Session s;
    s.script = {waitFrames(1), text(R"({"type":"message","message":{"body":"before"}})")};
    s.script.insert(s.script.end(), row.end.begin(), row.end.end());
    start(std::move(s));
    ASSERT_TRUE(server->connection(0).waitScriptDone());
    // Closed once the reader has taken the fault: its line is drawn below the message's.
    EXPECT_EQ(waitLogRows(2), 2u) << "the fault's line is not in the log";
    EXPECT_EQ(closeWindow(), 0);
    EXPECT_EQ(client->err(), "");
    EXPECT_EQ(client->out(), "sent: " + subscribeJson() + "\n");
  }
}

TEST_F(WindowFaults, APeerThatStopsReadingStallsTheWindowAndLosesNoPost) {
  std::vector<std::string> typed = postUntilStalled();
  ASSERT_FALSE(typed.empty()) << "the posts never backed up";
  // Typed while the window is held; it is taken once the window runs again.
  typed.push_back("typed while stalled");
  ASSERT_EQ(enter("typed while stalled"), 0);
  EXPECT_LT(lineCount(client->out()), 1 + typed.size());

  server->connection(0).send({resumeReading()});
  ASSERT_TRUE(client->waitOutLines(1 + typed.size(), 30s)) << "the window did not recover";
  // Each post is many frames; wait for whole messages.
  std::vector<RecordedMessage> messages;
  for (auto until = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms)) {
    messages = server->connection(0).messages();
    if (messages.size() >= 1 + typed.size()) break;
  }
  std::string wantOut = "sent: " + subscribeJson() + "\n";
  std::vector<std::string> got;
  for (size_t i = 1; i < messages.size(); ++i) got.push_back(messages[i].data);
  ASSERT_EQ(got.size(), typed.size());
  for (size_t i = 0; i < typed.size(); ++i) {
    EXPECT_TRUE(got[i] == postJson(typed[i])) << "post " << i << " differs";
    wantOut += "sent: " + postJson(typed[i]) + "\n";
  }
  EXPECT_TRUE(client->out() == wantOut);
  EXPECT_EQ(closeWindow(), 0);
  EXPECT_EQ(client->err(), "");
}

TEST_F(WindowFaults, AResetWhileAPostIsHeldEndsWithTheWriteError) {
  std::vector<std::string> typed = postUntilStalled();
  ASSERT_FALSE(typed.empty()) << "the posts never backed up";
  server->connection(0).send({reset()});
  auto status = client->wait(15s);
  ASSERT_TRUE(status) << "the client did not end";
  EXPECT_EQ(*status, 1);
  EXPECT_TRUE(std::regex_match(
      client->err(), std::regex(kStamp + "write error: write tcp " + kLocal + "->" + kPeer +
                                ": write: (connection reset by peer|broken pipe)\n")))
      << client->err();
  // Every post before the held one was echoed; the held one was not.
  EXPECT_EQ(lineCount(client->out()), typed.size());
}

TEST_F(WindowFaults, ASignalWhileAPostIsHeldEndsLikeClosingTheWindow) {
  for (int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signo);
    std::vector<std::string> typed = postUntilStalled();
    ASSERT_FALSE(typed.empty()) << "the posts never backed up";
    const auto sent = std::chrono::steady_clock::now();
    kill(client->pid(), signo);
    auto status = client->wait(7s);
    ASSERT_TRUE(status) << "the client did not end within 7 s";
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 7s);
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(client->err(), "");
    // The held post was not echoed; once the server reads again it finds the connection
    // ended behind what it had not read.
    EXPECT_EQ(lineCount(client->out()), typed.size());
    server->connection(0).send({resumeReading()});
    EXPECT_TRUE(server->connection(0).waitClientEnd(10s));
    EXPECT_TRUE(server->connection(0).sawEof());
  }
}

TEST_F(WindowFaults, AFloodOfMessagesLeavesTheWindowTakingInput) {
  // Bursts with short pauses, so the flood lasts a few seconds without piling up without end.
  auto bursts = [](size_t from, size_t to) {
    std::vector<Step> steps;
    for (size_t burst = from; burst < to; ++burst) {
      steps.push_back(generate(5000, [burst](size_t i) {
        return frameBytes({.payload = R"({"type":"message","message":{"id":")" +
                                      std::to_string(burst * 5000 + i) + R"(","body":"flood"}})"});
      }));
      steps.push_back(wait(30ms));
    }
    return steps;
  };
  Session s;
  s.script = {waitFrames(1)};
  for (Step& step : bursts(0, 10)) s.script.push_back(std::move(step));
  start(std::move(s));
  // The keys go in once the first 50,000 messages are out, far more than one frame drains;
  // the rest of the flood follows at once.
  ServerConnection& c = server->connection(0);
  ASSERT_TRUE(c.waitScriptDone(15s)) << "the first bursts did not go out";
  c.send(bursts(10, 100));
  ASSERT_EQ(xdo("key Tab"), 0);
  ASSERT_EQ(enter("still here"), 0);
  ASSERT_TRUE(c.waitFrames(2, 15s))
      << "the post did not go out during the flood; the client's stderr: " << client->err();
  EXPECT_EQ(c.messages()[1].data, postJson("still here"));
  EXPECT_FALSE(c.waitScriptDone(0ms)) << "the flood ended before the post; it proves nothing";
  EXPECT_EQ(closeWindow(), 0);
  EXPECT_EQ(client->err(), "");
}

}  // namespace
