// The entry's keys in the real client under Xvfb, pressed through xdotool, with what the
// scripted server receives: Up and Down recall what was sent, exactly as it was sent (the
// line and paragraph separators included); Ctrl with the zoom keys or the wheel sizes the
// text of the log and the entry, seen in the window's pixels; a paste of megabytes is held
// whole, and typing goes on behind it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness/window_test.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

constexpr auto kPatience = 30s;

using guitest::postJson;

// What the zoom changes, read from the window's pixels: the entry's height (the run of
// pixels that are not the window's background, up from the bottom margin, left of the text),
// and the box around the log's ink.
struct Look {
  int entryHeight = 0;
  int inkTop = 0, inkBottom = 0, inkRight = 0;
  bool operator==(const Look&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Look& l) {
  return out << "entry " << l.entryHeight << " px, ink rows " << l.inkTop << "-" << l.inkBottom
             << ", to column " << l.inkRight;
}

class EntryWindow : public guitest::WindowTest {
 protected:
  void start(Session session = {}) { startWindow(std::move(session), {}, kPatience); }

  Look look() {
    constexpr uint32_t kBackground = 0x1E1E1E;
    const int w = window.width, h = window.height;
    std::vector<uint32_t> px = x->capture(window.id, 0, 0, w, h);
    Look l;
    if (px.size() != static_cast<size_t>(w) * static_cast<size_t>(h)) return l;
    auto at = [&](int col, int row) { return px[static_cast<size_t>(row) * w + col]; };
    int row = h - 1;
    while (row > 0 && at(6, row) == kBackground) --row;
    const int entryBottom = row;
    while (row > 0 && at(6, row) != kBackground) --row;
    l.entryHeight = entryBottom - row;
    // The log: above the entry and its gap, right of the margin, left of the scroll bar.
    l.inkTop = -1;
    for (int r = 4; r < row - 4; ++r) {
      for (int c = 8; c < w - 20; ++c) {
        if (at(c, r) == kBackground) continue;
        if (l.inkTop < 0) l.inkTop = r;
        l.inkBottom = r;
        l.inkRight = std::max(l.inkRight, c);
      }
    }
    return l;
  }

  // Waits until the window looks other than before, the same in two looks in a row (one more
  // frame may follow the first change); gives how it looks then.
  Look waitChange(const Look& before) {
    Look last = before, now = look();
    for (auto until = std::chrono::steady_clock::now() + kPatience;
         (now == before || now != last) && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(50ms);
      last = now;
      now = look();
    }
    return now;
  }
};

TEST_F(EntryWindow, UpAndDownRecallWhatWasSent) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string separators = "x\u2028y\u2029z";
  ASSERT_EQ(xdo("key Tab"), 0);
  ASSERT_EQ(enter("first"), 0);
  // Typed: the separators are kept and sent escaped.
  ASSERT_EQ(enter(separators), 0);
  ASSERT_EQ(posts(2), (std::vector<std::string>{postJson("first"), postJson(separators)}));
  EXPECT_NE(postJson(separators).find(R"(x\u2028y\u2029z)"), std::string::npos);
  // Newest first; Enter sends what is shown.
  ASSERT_EQ(type("half"), 0);
  ASSERT_EQ(xdo("key Up Up Return"), 0);
  // An edited recall sends the edit; the separators came back as they were sent.
  ASSERT_EQ(xdo("key Up Up"), 0);
  ASSERT_EQ(enter(" more"), 0);
  // Past the newest, the half-typed text comes back.
  ASSERT_EQ(type("half"), 0);
  ASSERT_EQ(xdo("key Up Up Down Down Return"), 0);
  EXPECT_EQ(posts(5),
            (std::vector<std::string>{postJson("first"), postJson(separators), postJson("first"),
                                      postJson(separators + " more"), postJson("half")}));
  closeCleanly();
}

TEST_F(EntryWindow, ALargePasteIsHeldWholeAndTypingGoesOnBehindIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::string pasted;
  while (pasted.size() < (8u << 20)) {
    pasted +=
        "plain \u0436\u0438\u0437\u043d\u044c \u6f22\u5b57 \u0639\u0631\u0628\u064a "
        "\U0001F600\U0001F1EB\U0001F1F7 ";
  }
  ASSERT_TRUE(guitest::setSelection(xvfb.display(), "clipboard", pasted));
  ASSERT_EQ(xdo("key Tab"), 0);
  ASSERT_EQ(xdo("key ctrl+v"), 0);
  ASSERT_EQ(type(" and more"), 0);
  ASSERT_EQ(xdo("key Home"), 0);
  ASSERT_EQ(enter("first "), 0);
  ServerConnection& c = server->connection(0);
  ASSERT_TRUE(c.waitFrames(1 + (8 << 20) / 4096, kPatience));
  std::vector<RecordedMessage> messages;
  for (auto until = std::chrono::steady_clock::now() + kPatience;
       messages.size() < 2 && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(50ms)) {
    messages = c.messages();
  }
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[1].data == postJson("first " + pasted + " and more"))
      << "the post differs; it is " << messages[1].data.size() << " bytes";
  closeCleanly();
}

TEST_F(EntryWindow, ControlWithTheZoomKeysOrTheWheelSizesTheText) {
  Session s;
  s.script = {waitFrames(1), text(R"({"type":"message","message":{"id":"1","body":"zoom me"}})")};
  ASSERT_NO_FATAL_FAILURE(start(std::move(s)));
  ASSERT_EQ(xdo("key Tab"), 0);
  Look normal = waitChange(Look{});
  for (auto until = std::chrono::steady_clock::now() + kPatience;
       normal.inkTop < 0 && std::chrono::steady_clock::now() < until;) {
    normal = waitChange(normal);
  }
  ASSERT_GT(normal.inkTop, 0) << "the log's line was not drawn";

  // Five steps up: =, Shift with = (+), +, and the keypad's plus twice.
  ASSERT_EQ(xdo("key ctrl+equal ctrl+shift+equal ctrl+plus ctrl+KP_Add ctrl+KP_Add"), 0);
  const Look larger = waitChange(normal);
  EXPECT_GT(larger.entryHeight, normal.entryHeight) << larger;
  EXPECT_GT(larger.inkBottom - larger.inkTop, normal.inkBottom - normal.inkTop) << larger;
  EXPECT_GT(larger.inkRight, normal.inkRight) << larger;

  // Two steps down, then two notches of the wheel up: the same size again.
  ASSERT_EQ(xdo("key ctrl+minus ctrl+KP_Subtract"), 0);
  const Look smaller = waitChange(larger);
  EXPECT_LT(smaller.entryHeight, larger.entryHeight) << smaller;
  ASSERT_EQ(xdo("keydown ctrl click 4 click 4 keyup ctrl"), 0);
  EXPECT_EQ(waitChange(smaller), larger);

  ASSERT_EQ(xdo("key ctrl+0"), 0);
  EXPECT_EQ(waitChange(larger), normal);

  // None of the keys typed anything: the entry posts only what is typed next.
  ASSERT_EQ(enter("typed"), 0);
  EXPECT_EQ(posts(1), std::vector<std::string>{postJson("typed")});
  closeCleanly();
}

}  // namespace
