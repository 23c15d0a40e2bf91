// The entry's keys in the real client under Xvfb, pressed through xdotool, with what the
// scripted server receives: Up and Down recall what was sent, exactly as it was sent (the
// line and paragraph separators included).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness/window_test.h"
#include "tests/support/scripted_server.h"
#include "window/submit.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

constexpr auto kPatience = 30s;

std::string postJson(const std::string& text) {
  return guitest::encoded(window::postRequest(text));
}

class EntryWindow : public guitest::WindowTest {
 protected:
  void start(Session session = {}) { startWindow(std::move(session), {}, kPatience); }

  // The posts the server received, in order (the subscribe request left out).
  std::vector<std::string> posts(size_t atLeast) {
    ServerConnection& c = server->connection(0);
    EXPECT_TRUE(c.waitFrames(1 + atLeast, kPatience)) << "stderr: " << client->err();
    std::vector<std::string> out;
    auto messages = c.messages();
    for (size_t i = 1; i < messages.size(); ++i) out.push_back(messages[i].data);
    return out;
  }

  void closeCleanly() {
    x->sendDeleteWindow(window.id);
    auto status = client->wait(kPatience);
    ASSERT_TRUE(status) << "the client did not end";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(client->err(), "");
  }
};

TEST_F(EntryWindow, UpAndDownRecallWhatWasSent) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string separators = "x\u2028y\u2029z";
  ASSERT_EQ(xdo("key Tab"), 0);
  ASSERT_EQ(xdo("type --delay 15 first"), 0);
  ASSERT_EQ(xdo("key Return"), 0);
  // Typed: the separators are kept and sent escaped.
  ASSERT_EQ(xdo("type --delay 15 '" + separators + "'"), 0);
  ASSERT_EQ(xdo("key Return"), 0);
  ASSERT_EQ(posts(2), (std::vector<std::string>{postJson("first"), postJson(separators)}));
  EXPECT_NE(postJson(separators).find(R"(x\u2028y\u2029z)"), std::string::npos);
  // Newest first; Enter sends what is shown.
  ASSERT_EQ(xdo("type --delay 15 half"), 0);
  ASSERT_EQ(xdo("key Up Up Return"), 0);
  // An edited recall sends the edit; the separators came back as they were sent.
  ASSERT_EQ(xdo("key Up Up"), 0);
  ASSERT_EQ(xdo("type --delay 15 ' more'"), 0);
  ASSERT_EQ(xdo("key Return"), 0);
  // Past the newest, the half-typed text comes back.
  ASSERT_EQ(xdo("type --delay 15 half"), 0);
  ASSERT_EQ(xdo("key Up Up Down Down Return"), 0);
  EXPECT_EQ(posts(5),
            (std::vector<std::string>{postJson("first"), postJson(separators), postJson("first"),
                                      postJson(separators + " more"), postJson("half")}));
  closeCleanly();
}

}  // namespace
