#pragma once

// The fixture of the tests that drive the real client in a window: the private network
// (entered before the fixture's Xvfb starts, so that it and every client of it share the
// namespace), an Xvfb and an X client of the test's own, the client's port forwarded to a
// scripted TLS server, and the client as a child process. The tests that use it define
// TESK_CHAT_BINARY, the client they start.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chat/format_line.h"
#include "tests/e2e/harness/harness.h"
#include "tests/support/scripted_server.h"
#include "window/submit.h"

namespace guitest {

// The log's line for a message without a time.
inline std::string logLine(const std::string& id, const std::string& body) {
  return chat::formatChatMessage(protocol::chatMessage{id, {}, body}) + "\n";
}

// The JSON text the client sends to post text.
inline std::string postJson(const std::string& text) { return encoded(window::postRequest(text)); }

// The JSON text of the subscribe request the client sends first, written out here rather than
// taken from the client.
inline std::string subscribeJson() {
  protocol::jsonMessage m;
  m.Type = "subscribe";
  m.Count = 100;
  return encoded(m);
}

class WindowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { enterPrivateNetwork(); }

  // Skips where a program the window tests run is not installed.
  void SetUp() override {
    if (std::string m = missingWindowPrograms(); !m.empty()) GTEST_SKIP() << m;
    if (std::string e = enterPrivateNetwork(); !e.empty()) GTEST_FAIL() << e;
    testsupport::trustTestCa();
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
    x = std::make_unique<XClient>(xvfb.display());
    ASSERT_TRUE(x->ok()) << xvfb.display() << ": " << xvfb.log();
  }

  // Starts program (the client unless told) against whatever listens on port: on this
  // display, with no proxy, env on top.
  void launch(uint16_t port, std::map<std::string, std::string> env = {},
              const std::string& program = TESK_CHAT_BINARY,
              const std::vector<std::string>& args = {}) {
    client.reset();
    forward.reset();
    forward = std::make_unique<PortForward>(kChatPort, port);
    ASSERT_TRUE(forward->ok());
    env.insert({{"DISPLAY", xvfb.display()}, {"HTTPS_PROXY", ""}, {"https_proxy", ""}});
    client = std::make_unique<Child>(program, env, args);
  }

  // Waits until the client's window is mapped, and keeps it in window.
  void waitWindow(std::chrono::milliseconds limit) {
    auto w = x->waitMapped(kTitle, limit);
    ASSERT_TRUE(w) << "no window; stderr: " << client->err() << "; stdout: " << client->out();
    window = *w;
  }

  // Starts the client against a scripted server that plays session, and waits for its window,
  // its subscribe request's echo line, and the keyboard focus.
  void startWindow(testsupport::Session session, const std::map<std::string, std::string>& env,
                   std::chrono::milliseconds limit) {
    client.reset();
    server = std::make_unique<testsupport::ScriptedServer>(std::move(session));
    ASSERT_NO_FATAL_FAILURE(launch(server->port(), env));
    ASSERT_NO_FATAL_FAILURE(waitWindow(limit));
    ASSERT_TRUE(client->waitOutLines(1, limit)) << "no echo line; stderr: " << client->err();
    ASSERT_TRUE(x->focus(window.id));
  }

  int xdo(const std::string& args) { return run(xvfb.display(), "xdotool " + args); }

  // Types text (as it stands: no quoting needed) into what has the focus, a key each 15 ms;
  // xdotool's exit status.
  int type(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return xdo("type --delay 15 " + quoted + "'");
  }
  // Types text and presses Return, as a user posts it; the first exit status of xdotool that
  // is not 0, else 0.
  int enter(const std::string& text) {
    if (int status = type(text); status != 0) return status;
    return xdo("key Return");
  }

  // The window's pixels in the rectangle, as soon as done takes them (the last ones when it
  // never does within limit, or patience).
  using Pixels = std::vector<uint32_t>;
  Pixels pixelsWhen(int x0, int y0, int width, int height,
                    const std::function<bool(const Pixels&)>& done,
                    std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    const auto until = std::chrono::steady_clock::now() + limit.value_or(patience);
    for (;;) {
      Pixels p = x->capture(window.id, x0, y0, width, height);
      if (done(p) || std::chrono::steady_clock::now() >= until) return p;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  }

  // The posts the server received, in order (the subscribe request left out), once there are
  // atLeast of them or patience has run out.
  std::vector<std::string> posts(size_t atLeast) {
    testsupport::ServerConnection& c = server->connection(0);
    EXPECT_TRUE(c.waitFrames(1 + atLeast, patience))
        << "frames: " << c.frameCount() << "; the client's standard error: " << client->err();
    std::vector<std::string> out;
    auto messages = c.messages();
    for (size_t i = 1; i < messages.size(); ++i) out.push_back(messages[i].data);
    return out;
  }

  // Waits until the client has ended and returns its status.
  int exitStatus() {
    auto status = client->wait(patience);
    EXPECT_TRUE(status) << "the client did not end";
    return status.value_or(-1);
  }

  // Closes the window: the client ends with status 0 and has written nothing on standard
  // error (no warning of Qt, fontconfig or GLib either).
  void closeCleanly() {
    x->sendDeleteWindow(window.id);
    EXPECT_EQ(exitStatus(), 0);
    EXPECT_EQ(client->err(), "");
  }

  // How long a wait for the client may take: it may run under a sanitizer on a loaded machine,
  // and every wait ends as soon as what it waits for has happened.
  std::chrono::milliseconds patience = std::chrono::seconds(30);
  Xvfb xvfb;
  std::unique_ptr<testsupport::ScriptedServer> server;
  std::unique_ptr<PortForward> forward;
  std::unique_ptr<Child> client;
  std::unique_ptr<XClient> x;
  WindowInfo window;
};

}  // namespace guitest
