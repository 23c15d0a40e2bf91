// Hostile message bodies in the real window under Xvfb: one body of 100,000 lines, and
// bodies full of control characters, bidi overrides, combining marks, glyphs that no font
// has and bytes that are not UTF-8. The window has to take them and stay usable: a post
// typed afterwards still goes out, and closing the window ends the program with status 0.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.h"
#include "protocol/json_codec.h"
#include "tests/e2e/harness/window_test.h"
#include "tests/support/scripted_server.h"
#include "window/submit.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

using guitest::kTitle;
// The client may run under a sanitizer on a loaded machine; every wait ends as soon as what
// it waits for has happened.
constexpr auto kPatience = 60s;

using guitest::encoded;

// A server message of kind "message" carrying body.
std::string messageFrame(const std::string& body) {
  protocol::jsonMessage m;
  m.Type = "message";
  m.Message = protocol::chatMessage{"7", {}, body};
  return frameBytes({.payload = encoded(m)});
}

std::string utf8(char32_t c) {
  std::string s;
  base::appendUtf8(s, c);
  return s;
}

std::string range(char32_t first, char32_t last) {
  std::string s;
  for (char32_t c = first; c <= last; ++c) s += utf8(c);
  return s;
}

class HostileBodies : public guitest::WindowTest {
 protected:
  // Starts the client against a server that sends these frames after the subscribe request,
  // and waits for the window.
  void start(std::vector<std::string> frames) {
    Session session;
    session.script = {waitFrames(1)};
    for (auto& f : frames) session.script.push_back(raw(std::move(f)));
    server = std::make_unique<ScriptedServer>(std::move(session));
    if (dataLimit.empty()) {
      ASSERT_NO_FATAL_FAILURE(launch(server->port()));
    } else {
      ASSERT_NO_FATAL_FAILURE(launch(server->port(), {}, "/usr/bin/prlimit",
                                     {"--data=" + dataLimit, "--", TESK_CHAT_BINARY}));
    }
    ASSERT_NO_FATAL_FAILURE(waitWindow(kPatience));
    if (waitForScript) {
      ASSERT_TRUE(server->connection(0).waitScriptDone(kPatience));
    }
  }

  // Types a post, checks that it reaches the server, then closes the window.
  void expectStillUsable() {
    // A wider window re-wraps the whole log.
    x->resize(window.id, 1400, 700);
    ASSERT_TRUE(x->focus(window.id));
    ASSERT_EQ(xdo("key Tab"), 0);
    ASSERT_EQ(enter("still here"), 0);
    ServerConnection& c = server->connection(0);
    ASSERT_TRUE(c.waitFrames(2, kPatience)) << "the post did not go out; stderr: " << client->err();
    auto messages = c.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].data, encoded(window::postRequest("still here")));

    // Still a window that is shown and that a window manager can close.
    auto w = x->find(kTitle);
    ASSERT_TRUE(w && w->mapped);
    x->sendDeleteWindow(window.id);
    auto status = client->wait(kPatience);
    ASSERT_TRUE(status) << "the client did not end";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(client->err(), "");
  }

  // The client's data segment limit (RLIMIT_DATA, as prlimit takes it), or none.
  std::string dataLimit;
  bool waitForScript = true;
};

TEST_F(HostileBodies, OneBodyOfAHundredThousandLines) {
  std::string body;
  for (int i = 0; i < 100'000; ++i) {
    if (i > 0) body += '\n';
    body += "line " + std::to_string(i) + " of one very long message";
  }
  start({messageFrame(body), messageFrame("and one after it")});
  expectStillUsable();
}

TEST_F(HostileBodies, ControlCharactersBidiOverridesCombiningMarksAndMissingGlyphs) {
  const std::string zalgo = [] {
    std::string s = "Z";
    for (int i = 0; i < 2000; ++i) s += utf8(0x0300 + static_cast<char32_t>(i % 0x70));
    return s;
  }();
  const std::vector<std::string> bodies = {
      // Every C0 control but the line feed, DEL, and the C1 controls.
      range(0x01, 0x09) + range(0x0B, 0x1F) + "\x7F" + range(0x80, 0x9F),
      std::string("nul\0inside", 10),
      "carriage\rreturns\r\r\rand\ttabs\t\t\t",
      // Bidi embeddings, overrides and isolates left open, and marks.
      utf8(0x202E) + "override to the left " + utf8(0x202D) + utf8(0x202B) + utf8(0x2067) +
          utf8(0x2068) + utf8(0x200F) + utf8(0x061C) + " never closed",
      utf8(0x202E) + utf8(0x2066) + std::string(3000, 'x'),
      // Combining marks: thousands on one letter, and some with no letter at all.
      zalgo,
      range(0x0300, 0x036F) + range(0x20D0, 0x20FF),
      // Glyphs that no font has: private use, noncharacters, unassigned and astral code
      // points, tag characters, a long emoji sequence with joiners.
      range(0xE000, 0xE0FF) + range(0xFDD0, 0xFDEF) + utf8(0xFFFE) + utf8(0xFFFF),
      range(0xF0000, 0xF00FF) + range(0x10FF00, 0x10FFFF) + range(0xE0001, 0xE007F),
      range(0x1F600, 0x1F64F) +
          [] {
            std::string s;
            for (int i = 0; i < 500; ++i) s += utf8(0x1F468) + utf8(0x200D);
            return s;
          }(),
      // Zero-width characters only, and one word far wider than the window.
      range(0x200B, 0x200D) + utf8(0xFEFF) + utf8(0x2060),
      std::string(200'000, 'W'),
      utf8(0xFFFD) + utf8(0x2028) + utf8(0x2029) + utf8(0x0085),
  };
  std::vector<std::string> frames;
  for (const auto& b : bodies) frames.push_back(messageFrame(b));
  // Text that is not JSON is shown byte for byte, so bytes that are not UTF-8 reach the log.
  frames.push_back(
      frameBytes({.payload = "\xFF\xFE raw \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xE2"}));
  frames.push_back(frameBytes({.payload = std::string(5000, '\x80')}));
  start(std::move(frames));
  expectStillUsable();
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(HostileBodies, LineFeedsPastTheLogsBoundEndTheReadingAndTheWindowStaysUsable) {
  // With 1 GiB of data segment the log takes at most 128 MiB: five texts of 30 MiB of line
  // feeds pass it with the fifth, which ends the reading instead of the process. Everything
  // the server sends after it stays unread.
  dataLimit = std::to_string(size_t{1} << 30);
  waitForScript = false;
  const std::string feeds(30 << 20, '\n');
  std::vector<std::string> frames(5, frameBytes({.payload = feeds}));
  for (int i = 0; i < 4; ++i) frames.push_back(frameBytes({.payload = feeds}));
  start(std::move(frames));
  ASSERT_FALSE(server->connection(0).waitScriptDone(3s)) << "the client read past the bound";
  expectStillUsable();
}
#endif

}  // namespace
