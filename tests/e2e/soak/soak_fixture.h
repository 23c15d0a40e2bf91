#pragma once

// What both load tests share: an Xvfb of their own, the scripted server answering with
// permessage-deflate (both no-context-takeover parameters), the client assembled in this
// process, and a driver thread that plays the test while the UI loop runs on the main
// thread.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tests/e2e/harness/harness.h"
#include "tests/e2e/soak/chat_client.h"
#include "tests/support/scripted_server.h"

namespace soak {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

using namespace std::chrono_literals;

class LoadTest : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::trustTestCa();
    for (const char* v : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY",
                          "all_proxy", "NO_PROXY", "no_proxy"}) {
      unsetenv(v);
    }
    if (std::string m = guitest::missingPrograms({{"Xvfb", "xvfb"}, {"xdotool", "xdotool"}});
        !m.empty()) {
      GTEST_SKIP() << m;
    }
    ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    // The software renderer draws on the UI thread itself: no renderer threads of its own,
    // whose uninstrumented locking ThreadSanitizer would take for races.
    setenv("LP_NUM_THREADS", "0", 1);
  }

  // Starts the server with an empty script (the driver adds the steps) and the client.
  void start() {
    server_ = std::make_unique<testsupport::ScriptedServer>(
        testsupport::Session{.answer = testsupport::HandshakeAnswer::deflate()});
    client_ = std::make_unique<InProcessClient>();
    auto failed = client_->open(server_->port());
    ASSERT_FALSE(failed) << *failed;
    conn_ = &server_->connection(0);
    ASSERT_TRUE(conn_->waitFrames(1)) << "no subscribe request";
  }

  // Runs the UI loop here while drive runs on a thread of its own; the loop ends when drive
  // returns.
  void runWhile(const std::function<void()>& drive) {
    std::thread driver([&] {
      drive();
      client_->quit();
    });
    client_->run();
    driver.join();
  }

  // Waits, from the driver thread, until the log ends with suffix: the check runs on the UI
  // thread, behind every append queued before it.
  bool waitLogEnds(const std::string& suffix, std::chrono::seconds limit,
                   const std::function<void()>& meanwhile = {}) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      bool done = false;
      if (!client_->onUi([&] { done = client_->logLabel().text().ends_with(suffix); })) {
        return false;
      }
      if (done) return true;
      if (meanwhile) meanwhile();
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  guitest::Xvfb xvfb_;
  std::unique_ptr<testsupport::ScriptedServer> server_;
  std::unique_ptr<InProcessClient> client_;
  testsupport::ServerConnection* conn_ = nullptr;
};

// The payloads of the pongs among the client's frames, in order.
inline std::vector<std::string> pongPayloads(
    const std::vector<testsupport::RecordedFrame>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) {
    if (f.opcode == 10) out.push_back(f.payload);
  }
  return out;
}

}  // namespace soak
