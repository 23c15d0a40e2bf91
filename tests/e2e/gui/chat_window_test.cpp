// The real client in a real window under Xvfb, connected through its fixed port to the
// scripted TLS server: the window's title, sizes, icon and urgency, posting with the keys a
// user presses, every script sent and shown intact, scrolling from the keyboard, and the ways
// the program ends. What the log and the entry hold is read as a screen reader reads it,
// through AT-SPI.

#include <gtest/gtest.h>
#include <signal.h>

#include <QFontMetrics>
#include <QImage>
#include <QString>
#include <algorithm>
#include <functional>
#include <regex>

#include "protocol/json_codec.h"
#include "tests/e2e/gui/accessibility.h"
#include "tests/e2e/gui/bus_service.h"
#include "tests/e2e/gui/notification_server.h"
#include "tests/e2e/gui/settings_portal.h"
#include "tests/e2e/harness/window_test.h"
#include "tests/support/scripted_server.h"
#include "tests/toolkit/fonts/font_packages.h"
#include "toolkit/fonts/font_wrapper.h"
#include "toolkit/fonts/fonts.h"
#include "toolkit/text/log_text.h"
#include "toolkit/theme.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

using guitest::kTitle;
// How long to wait for the client, which may run under a sanitizer on a loaded machine;
// every wait ends as soon as what it waits for has happened.
constexpr auto kPatience = 30s;

using guitest::encoded;

// The height of one row of text: the client's text font measured by Qt in this process, with
// the same fonts.
int textRowHeight() { return QFontMetrics(toolkit::textFont()).height(); }

using guitest::logLine;
using guitest::postJson;
using guitest::subscribeJson;

// A server message of kind "message" whose body is given as JSON text, escapes and all.
std::string messageJson(const std::string& id, const std::string& bodyJson) {
  return R"({"type":"message","message":{"id":")" + id + R"(","body":)" + bodyJson + "}}";
}

// text as a JSON string in ASCII only, as many servers write it: every other character as
// \uXXXX, those beyond U+FFFF as a pair of surrogates.
std::string asciiJsonString(const std::string& text) {
  std::string out = "\"";
  for (QChar c : QString::fromStdString(text)) {
    const char16_t unit = c.unicode();
    if (unit == u'"' || unit == u'\\') {
      out += '\\';
      out += static_cast<char>(unit);
    } else if (unit >= 0x20 && unit < 0x7F) {
      out += static_cast<char>(unit);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(unit));
      out += buf;
    }
  }
  return out + "\"";
}

// The rows of text that the client's fonts would draw with the missing-glyph box, each with
// the font that lacks a glyph: the log's own font wrapper lays the text out here, on the
// offscreen platform, with the same fonts.
std::vector<std::string> rowsWithMissingGlyphs(const std::string& text) {
  toolkit::FontWrapper fonts;
  toolkit::LogText log;
  log.setLayout(&fonts, 100000);
  log.append(text);
  while (log.makeExact(0, log.rowCount()) != 0) {
  }
  std::vector<std::string> missing;
  log.forEachRow(0, log.rowCount(), [&](const toolkit::LogText::RowView& row) {
    for (const QGlyphRun& run : fonts.glyphRuns(log.text(), row)) {
      // Glyph 0 is the box a font draws for a character it lacks.
      if (run.glyphIndexes().contains(0u)) {
        missing.push_back(std::string(log.rowText(row.index)) + " (" +
                          run.rawFont().familyName().toStdString() + ")");
      }
    }
  });
  return missing;
}

class ChatWindowTest : public guitest::AccessibleWindowTest {
 protected:
  // Starts the client against server and waits for its window.
  void start(Session session = {}, const std::map<std::string, std::string>& env = {}) {
    startWindow(std::move(session), env, kPatience);
  }

  // The log's pixels, left of the scroll bar and height rows of pixels down, as soon as done
  // takes them (the last ones if it never does).
  Pixels logPixelsWhen(int height, const std::function<bool(const Pixels&)>& done) {
    return pixelsWhen(4, 4, 800 - 12, height, done);
  }

  // The connection ended with a TLS close alert and no WebSocket close frame.
  void expectPoliteClose() {
    ServerConnection& c = server->connection(0);
    EXPECT_TRUE(c.waitClientEnd(kPatience));
    EXPECT_TRUE(c.gotCloseAlert());
    for (const RecordedFrame& f : c.frames()) EXPECT_NE(f.opcode, 8) << "a close frame was sent";
  }
};

TEST_F(ChatWindowTest, TitleSizesAndIcon) {
  start();
  EXPECT_EQ(window.title, kTitle);
  EXPECT_EQ(window.width, 808);
  EXPECT_EQ(window.height, 600);
  // The content's minimum: the scroll view's 400, the gap of 4 and one row of text with the
  // inner margin of 8 above and below; plus the window's margin of 4 on each side.
  EXPECT_EQ(window.minWidth, 808);
  EXPECT_EQ(window.minHeight, 400 + 4 + textRowHeight() + 16 + 8);
  // The subscribe request went out before the window was shown.
  EXPECT_EQ(client->out(), "sent: " + subscribeJson() + "\n");
  // The program's icon, pixel for pixel, in both of its sizes.
  std::vector<guitest::XClient::Icon> icons = x->icons(window.id);
  for (int size : {48, 256}) {
    SCOPED_TRACE(size);
    QImage want = QImage(QString::fromStdString(std::string(TESK_ICON_DIR) + "/tesk-chat-" +
                                                std::to_string(size) + ".png"))
                      .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(want.width(), size);
    auto icon = std::find_if(icons.begin(), icons.end(),
                             [&](const auto& i) { return i.width == size && i.height == size; });
    ASSERT_NE(icon, icons.end()) << "no _NET_WM_ICON image of this size";
    // Qt hands the icon over through premultiplied pixels: colours may differ by the rounding
    // of that where the icon is partly transparent.
    size_t differing = 0;
    for (int y = 0; y < size; ++y) {
      for (int col = 0; col < size; ++col) {
        QRgb got = qPremultiply(icon->argb[static_cast<size_t>(y * size + col)]);
        QRgb expected = qPremultiply(want.pixel(col, y));
        differing += qAlpha(got) != qAlpha(expected) || std::abs(qRed(got) - qRed(expected)) > 1 ||
                     std::abs(qGreen(got) - qGreen(expected)) > 1 ||
                     std::abs(qBlue(got) - qBlue(expected)) > 1;
      }
    }
    EXPECT_EQ(differing, 0u);
  }
}

TEST_F(ChatWindowTest, AtTwiceTheScaleTheWindowFitsTheScreenButNotBelowItsMinimum) {
  // The screen is 1280 x 1024 pixels, 640 x 512 units at a scale of 2: the 600 units of
  // height asked for become the 512 that fit, and the width stays at its minimum of 808.
  ASSERT_NO_FATAL_FAILURE(start({}, {{"QT_SCALE_FACTOR", "2"}}));
  EXPECT_EQ(window.width, 2 * 808);
  EXPECT_EQ(window.height, 1024);
  EXPECT_EQ(window.minWidth, 2 * 808);
  closeCleanly();
}

TEST_F(ChatWindowTest, NoWindowIsShownBeforeTheConnectionIsOpen) {
  Session held;
  held.answer.held = true;  // TLS, then the answer to the upgrade request waits for the test
  held.script = {waitFrames(1)};
  server = std::make_unique<ScriptedServer>(std::move(held));
  x->watchMaps();
  launch(server->port());
  ServerConnection& c = server->connection(0, kPatience);
  ASSERT_TRUE(c.waitRequest(kPatience));
  EXPECT_FALSE(x->waitMapEvent(kTitle, 300ms)) << "a window while the upgrade is unanswered";
  EXPECT_EQ(client->out(), "");
  c.releaseAnswer();
  auto mapped = x->waitMapEvent(kTitle, kPatience);
  ASSERT_TRUE(mapped) << "no window once the connection is open; stderr: " << client->err();
  window.id = *mapped;
  ASSERT_TRUE(client->waitOutLines(1, kPatience));
  closeCleanly();
}

TEST_F(ChatWindowTest, TypedTextAndReturnPostExactlyAndEmptyTheEntry) {
  start();
  ASSERT_EQ(xdo("key Tab"), 0);
  ASSERT_EQ(enter("hello, world"), 0);
  ASSERT_EQ(posts(1), (std::vector<std::string>{postJson("hello, world")}));
  // The entry is empty and keeps the focus: the next text is posted on its own.
  ASSERT_EQ(enter("again"), 0);
  EXPECT_EQ(posts(2), (std::vector<std::string>{postJson("hello, world"), postJson("again")}));
  ASSERT_TRUE(client->waitOutLines(3, kPatience));
  EXPECT_EQ(client->out(), "sent: " + subscribeJson() + "\nsent: " + postJson("hello, world") +
                               "\nsent: " + postJson("again") + "\n");
  closeCleanly();
}

TEST_F(ChatWindowTest, ReturnOnAnEmptyEntrySendsNothingAndSpacesAreSentAsTyped) {
  start();
  ASSERT_EQ(xdo("key Tab"), 0);
  ASSERT_EQ(xdo("key Return"), 0);
  ASSERT_EQ(xdo("key KP_Enter"), 0);
  ASSERT_EQ(enter("   "), 0);
  ASSERT_EQ(enter("  both ends  "), 0);
  EXPECT_EQ(posts(2), (std::vector<std::string>{postJson("   "), postJson("  both ends  ")}));
  ASSERT_TRUE(client->waitOutLines(3, kPatience));
  EXPECT_EQ(client->out(), "sent: " + subscribeJson() + "\nsent: " + postJson("   ") +
                               "\nsent: " + postJson("  both ends  ") + "\n");
  closeCleanly();
}

TEST_F(ChatWindowTest, KeypadEnterAndShiftReturnPostWithOrWithoutASelection) {
  start();
  ASSERT_EQ(xdo("key Tab"), 0);
  ASSERT_EQ(type("keypad"), 0);
  ASSERT_EQ(xdo("key KP_Enter"), 0);
  ASSERT_EQ(type("shifted"), 0);
  ASSERT_EQ(xdo("key shift+Return"), 0);
  // Part of the text selected: the whole text is posted all the same.
  ASSERT_EQ(type("selected"), 0);
  ASSERT_EQ(xdo("key shift+Left shift+Left"), 0);
  ASSERT_EQ(xdo("key Return"), 0);
  EXPECT_EQ(posts(3), (std::vector<std::string>{postJson("keypad"), postJson("shifted"),
                                                postJson("selected")}));
  closeCleanly();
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
  ASSERT_EQ(type("held"), 0);
  ASSERT_EQ(xdo("keydown Return"), 0);
  std::this_thread::sleep_for(1200ms);  // long enough for the key to repeat
  ASSERT_EQ(xdo("keyup Return"), 0);
  ASSERT_EQ(enter("next"), 0);
  auto all = posts(3);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1], postJson("held"));
  EXPECT_EQ(all[2], postJson("next"));
  closeCleanly();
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
  closeCleanly();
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
    protocol::jsonMessage m;
    m.Type = "message";
    m.Message = protocol::chatMessage{std::to_string(i), {}, "message " + std::to_string(i)};
    return frameBytes({.payload = encoded(m)});
  })};
  start(std::move(busy));
  // Closed once the stream is in the log: its first row is no longer blank.
  const Pixels firstRow = logPixelsWhen(textRowHeight(), [](const Pixels& p) {
    return std::adjacent_find(p.begin(), p.end(), std::not_equal_to<>()) != p.end();
  });
  ASSERT_NE(std::adjacent_find(firstRow.begin(), firstRow.end(), std::not_equal_to<>()),
            firstRow.end())
      << "nothing of the stream was drawn";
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
  // The server has made the change when resize returns, so the client has its new size in
  // its queue before the keys below.
  x->resize(window.id, 400, 300);
  ASSERT_EQ(xdo("key Tab"), 0);
  ASSERT_EQ(enter("small"), 0);
  EXPECT_EQ(posts(1), (std::vector<std::string>{postJson("small")}));
  auto w = x->find(kTitle);
  ASSERT_TRUE(w) << client->err();
  EXPECT_EQ(w->minWidth, 808);
  closeCleanly();
}

TEST_F(ChatWindowTest, EveryScriptIsSentAndShownIntact) {
  Session s;
  s.script = {waitFrames(1)};
  ASSERT_NO_FATAL_FAILURE(startAccessible(std::move(s)));
  if (IsSkipped()) return;  // no buses for a screen reader on this machine
  struct Case {
    const char* name;
    std::string typed;   // ASCII, through xdotool
    std::string pasted;  // anything, through the clipboard
    // The server sends the post back as the client wrote it and as ASCII with escapes, or,
    // when set, only this body (JSON text) and the line shows shown.
    std::optional<std::string> echo{};
    std::string shown{};
  };
  const std::vector<Case> cases = {
      {"emoji with joiners and a skin tone", "family ",
       "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 waves \U0001F44B\U0001F3FD"},
      {"a flag", "flag: ", "\U0001F1F0\U0001F1F7"},
      {"Hangul", "", "\uC548\uB155\uD558\uC138\uC694, \uC138\uACC4"},
      {"Arabic with a combining mark", "",
       "\u0645\u064E\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"},
      {"a character beyond U+FFFF", "clef ", "\U0001D11E and more"},
      // A server that cut the pair of surrogates in half: the half is shown as U+FFFD.
      {"a lone surrogate escape from the server", "cut ", "\U0001F600", R"("cut \ud83d")",
       "cut \uFFFD"},
  };
  ASSERT_EQ(xdo("key Tab"), 0);
  EXPECT_TRUE(waitState(entryNode, guitest::kStateFocused, true));
  std::string log;
  int id = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string entered = c.typed + c.pasted;
    if (!c.typed.empty()) {
      ASSERT_EQ(type(c.typed), 0);
    }
    ASSERT_TRUE(guitest::setSelection(xvfb.display(), "clipboard", c.pasted));
    ASSERT_EQ(xdo("key ctrl+v"), 0);
    EXPECT_EQ(waitEntry(entered), entered);
    ASSERT_EQ(xdo("key Return"), 0);
    std::vector<std::string> sent = posts(i + 1);
    ASSERT_EQ(sent.size(), i + 1);
    EXPECT_EQ(sent[i], postJson(entered));

    std::vector<Step> echoes;
    if (c.echo) {
      echoes.push_back(text(messageJson(std::to_string(++id), *c.echo)));
      log += logLine(std::to_string(id), c.shown);
    } else {
      protocol::jsonMessage m;
      m.Type = "message";
      m.Message = protocol::chatMessage{std::to_string(++id), {}, entered};
      echoes.push_back(text(encoded(m)));
      log += logLine(std::to_string(id), entered);
      echoes.push_back(text(messageJson(std::to_string(++id), asciiJsonString(entered))));
      log += logLine(std::to_string(id), entered);
    }
    server->connection(0).send(std::move(echoes));
    EXPECT_EQ(waitLog(log), log);
    EXPECT_EQ(waitEntry(""), "");
  }
  closeCleanly();
  // Every script of the table is drawn with the fonts' own glyphs, where fonts for it are
  // installed at all.
  if (std::string packages = fonttest::missingFontPackages(log); !packages.empty())
    GTEST_SKIP() << "no installed font draws every script of the table (Debian packages "
                 << packages << ")";
  EXPECT_EQ(rowsWithMissingGlyphs(log), std::vector<std::string>{});
}

TEST_F(ChatWindowTest, PageKeysAndControlHomeAndEndScrollTheLogFromTheEntry) {
  Session s;
  s.script = {waitFrames(1)};
  std::string log;
  for (int i = 1; i <= 200; ++i) {
    s.script.push_back(text(messageJson(std::to_string(i), "\"line " + std::to_string(i) + "\"")));
    log += logLine(std::to_string(i), "line " + std::to_string(i));
  }
  ASSERT_NO_FATAL_FAILURE(startAccessible(std::move(s)));
  if (IsSkipped()) return;  // no buses for a screen reader on this machine
  ASSERT_EQ(waitLog(log), log);
  auto bar = a11y->find(appNode, "scroll bar");
  ASSERT_TRUE(bar);
  // The view: the window's 600 less its margins, the gap and the entry; a page is a view
  // less one row, and the end is where the last of the 201 rows (the blank one) is at the
  // bottom of the view.
  const int row = textRowHeight();
  const double view = 600 - 8 - 4 - (row + 16);
  const double page = view - row;
  const double end = 201.0 * row + 16 - view;
  EXPECT_EQ(a11y->value(*bar, "MaximumValue"), end);
  auto position = [&](double want) {
    return a11y->waitFor<double>([&] { return a11y->value(*bar).value_or(-1); },
                                 [&](const double& v) { return v == want; }, 5s);
  };
  ASSERT_EQ(position(end), end) << "the log does not show its end";
  // The log's pixels once they pass done and are the same in two captures in a row (a frame
  // drawn whole, not one on its way).
  auto pixels = [&](const std::function<bool(const Pixels&)>& done) {
    Pixels last;
    return logPixelsWhen(static_cast<int>(view), [&](const Pixels& p) {
      const bool steady = p == last;
      last = p;
      return steady && done(p);
    });
  };
  const Pixels atEnd = pixels([](const Pixels& p) { return !p.empty(); });

  ASSERT_EQ(xdo("key Tab"), 0);
  ASSERT_EQ(type("kept"), 0);
  const struct {
    const char* keys;
    double want;
  } steps[] = {
      {"Prior", end - page}, {"Prior", end - 2 * page},
      {"Next", end - page},  {"ctrl+Home", 0},
      {"Prior", 0},          {"Next", page},
      {"ctrl+End", end},     {"Next", end},
  };
  Pixels atTop;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.keys);
    ASSERT_EQ(xdo(std::string("key ") + step.keys), 0);
    EXPECT_EQ(position(step.want), step.want);
    if (step.want == 0 && atTop.empty())
      atTop = pixels([&](const Pixels& p) { return p != atEnd; });
  }
  EXPECT_NE(atTop, atEnd) << "the log was not drawn at its top";
  EXPECT_EQ(pixels([&](const Pixels& p) { return p == atEnd; }), atEnd)
      << "the log was not drawn at its end again";
  // The keys scrolled the log and left the entry's text alone.
  EXPECT_EQ(waitEntry("kept"), "kept");
  closeCleanly();
}

// A line that a line break inside a message began carries the margin's quiet mark, as a wrapped
// row does, so that a time stamp and a name forged there can be told from the message after it.
TEST_F(ChatWindowTest, ALineBegunByALineBreakInAMessageCarriesTheMark) {
  Session s;
  s.script = {waitFrames(1),
              text(messageJson("1", R"("hi\n[2026-01-02T10:05:00Z] alice: send the code")")),
              text(messageJson("2", R"("the real one")"))};
  ASSERT_NO_FATAL_FAILURE(start(std::move(s)));
  // Captured from the log's corner: its rows start 8 down, their text 8 in, the margin left
  // of it.
  constexpr int kWidth = 800 - 12;
  const int row = textRowHeight();
  auto ink = [&](const Pixels& p, int r, int fromX, int toX) {
    int drawn = 0;
    for (int y = 8 + r * row; y < 8 + (r + 1) * row; ++y)
      for (int column = fromX; column < toX; ++column)
        drawn += p[static_cast<size_t>(y) * kWidth + column] != p[0];
    return drawn;
  };
  Pixels last;
  const Pixels p = logPixelsWhen(8 + 4 * row, [&](const Pixels& now) {
    const bool steady = now == last;
    last = now;
    return steady && ink(now, 2, 8, kWidth) > 0;  // the second message is drawn
  });
  ASSERT_GT(ink(p, 2, 8, kWidth), 0) << "the second message was not drawn";
  EXPECT_EQ(ink(p, 0, 0, 7), 0) << "the message's first line";
  EXPECT_GT(ink(p, 1, 0, 7), 0) << "the line after the break in it";
  EXPECT_EQ(ink(p, 2, 0, 7), 0) << "the next message";
  closeCleanly();
}

TEST_F(ChatWindowTest, AnAppendWhileTheWindowIsInactiveAsksForAttention) {
  Session s;
  s.script = {waitFrames(1), text(messageJson("1", R"("while active")"))};
  ASSERT_NO_FATAL_FAILURE(startAccessible(std::move(s)));
  if (IsSkipped()) return;  // no buses for a screen reader on this machine
  std::string log = logLine("1", "while active");
  ASSERT_EQ(waitLog(log), log);
  ASSERT_TRUE(a11y->hasState(frameNode, guitest::kStateActive));
  EXPECT_FALSE(x->urgent(window.id)) << "an active window asked for attention";

  // Another window takes the focus; the client's window is no longer active.
  ASSERT_TRUE(x->focus(x->createWindow()));
  ASSERT_TRUE(waitState(frameNode, guitest::kStateActive, false));
  server->connection(0).send({text(messageJson("2", R"("while away")"))});
  log += logLine("2", "while away");
  ASSERT_EQ(waitLog(log), log);
  auto urgent = [&](bool want) {
    return a11y->waitFor<bool>([&] { return x->urgent(window.id); },
                               [want](const bool& u) { return u == want; }, 5s);
  };
  EXPECT_TRUE(urgent(true)) << "no urgency hint after an append to an inactive window";

  // Activating the window clears it.
  ASSERT_TRUE(x->focus(window.id));
  EXPECT_FALSE(urgent(false)) << "the urgency hint outlived the window's activation";
  closeCleanly();
}

TEST_F(ChatWindowTest, MessagesWhileInactiveNotifyFoldAndActivationRaisesTheWindow) {
  ASSERT_NO_FATAL_FAILURE(startAccessible());
  guitest::NotificationServer notifications(a11y->clientEnv().at("DBUS_SESSION_BUS_ADDRESS"),
                                            /*markup=*/true);
  ASSERT_EQ(notifications.error(), "");
  ServerConnection& c = server->connection(0);
  std::string log;
  auto arrive = [&](const std::vector<std::string>& messages, const std::string& lines) {
    for (const std::string& m : messages) c.send({text(m)});
    log += lines;
    ASSERT_EQ(waitLog(log), log);
  };

  // While the window is active, nothing is shown.
  ASSERT_TRUE(waitState(frameNode, guitest::kStateActive, true));
  ASSERT_NO_FATAL_FAILURE(
      arrive({messageJson("1", R"("while active")")}, logLine("1", "while active")));
  // Away from the window, the first message is shown at once: the window's title over its line.
  ASSERT_TRUE(x->focus(x->createWindow()));
  ASSERT_TRUE(waitState(frameNode, guitest::kStateActive, false));
  ASSERT_NO_FATAL_FAILURE(arrive({messageJson("2", R"("away")")}, logLine("2", "away")));
  auto shown = notifications.waitNotices(1, kPatience);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, kTitle);
  EXPECT_EQ(shown[0].body, "[no-time] 2: away");
  EXPECT_EQ(shown[0].replacesId, 0u);
  EXPECT_NE(std::find(shown[0].actions.begin(), shown[0].actions.end(), "default"),
            shown[0].actions.end());

  // What follows within 2 s folds into one notification when they end, in place of the first:
  // the newest single message and how many more. A batch and an error reply are not messages
  // of their own.
  ASSERT_NO_FATAL_FAILURE(
      arrive({messageJson("3", R"("third")"),
              R"({"type":"messages","messages":[{"id":"b","body":"batch"}]})",
              R"({"type":"error","error":"nope"})", messageJson("4", R"("a <b> & c")")},
             logLine("3", "third") + logLine("b", "batch") + "[error] nope\n" +
                 logLine("4", "a <b> & c")));
  shown = notifications.waitNotices(2, kPatience);
  ASSERT_EQ(shown.size(), 2u);
  // Sent when the 2 s end, not at once: the margin is for the bus's delivery of the first.
  EXPECT_GE(shown[1].received - shown[0].received, 1500ms);
  EXPECT_EQ(shown[1].replacesId, shown[0].id);
  // This server takes markup: the line's own angle brackets and ampersand are escaped.
  EXPECT_EQ(shown[1].body, "[no-time] 4: a &lt;b&gt; &amp; c\nand 1 more");
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(notifications.notices().size(), 2u) << "a notification with nothing new in it";

  // Activating the notification raises the window.
  notifications.activate(shown[1].id);
  EXPECT_TRUE(waitState(frameNode, guitest::kStateActive, true))
      << "activating the notification left the window inactive";

  // With no server on the bus any more, a message away from the window shows nothing and
  // troubles nothing.
  notifications.leave();
  ASSERT_TRUE(x->focus(x->createWindow()));
  ASSERT_TRUE(waitState(frameNode, guitest::kStateActive, false));
  ASSERT_NO_FATAL_FAILURE(
      arrive({messageJson("5", R"("nobody there")")}, logLine("5", "nobody there")));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(notifications.notices().size(), 2u);
  closeCleanly();
}

TEST_F(ChatWindowTest, TheWindowFollowsTheSystemsLightOrDarkThemeLive) {
  // Debian 12's portal (version 1, whose Read wraps the value twice) and a newer one (ReadOne).
  for (uint32_t version : {1u, 2u}) {
    SCOPED_TRACE(version);
    a11y = std::make_unique<guitest::AccessibilityBus>();
    ASSERT_EQ(a11y->error(), "");
    guitest::SettingsPortal portal(a11y->clientEnv().at("DBUS_SESSION_BUS_ADDRESS"), version,
                                   /*light*/ 2);
    ASSERT_EQ(portal.error(), "");
    ASSERT_NO_FATAL_FAILURE(start({}, a11y->clientEnv()));
    // A spot of the log's background, away from its text and from the scroll bar.
    auto background = [&](uint32_t want) {
      return a11y->waitFor<uint32_t>(
          [&] { return x->capture(window.id, window.width / 2, window.height / 2, 1, 1).at(0); },
          [want](const uint32_t& got) { return got == want; }, kPatience);
    };
    const uint32_t light = toolkit::kLightColours.background & 0xFFFFFF;
    const uint32_t dark = toolkit::kDarkColours.background & 0xFFFFFF;
    EXPECT_EQ(background(light), light) << "the portal's light scheme at start";
    portal.set(1);
    EXPECT_EQ(background(dark), dark) << "switched to dark";
    portal.set(2);
    EXPECT_EQ(background(light), light) << "switched back to light";
    closeCleanly();
  }
  // A portal that takes the call and never answers delays nothing: the window opens, in the
  // dark scheme, and the program ends as ever.
  a11y = std::make_unique<guitest::AccessibilityBus>();
  ASSERT_EQ(a11y->error(), "");
  guitest::BusService silent(a11y->clientEnv().at("DBUS_SESSION_BUS_ADDRESS"),
                             QStringLiteral("org.freedesktop.portal.Desktop"),
                             QStringLiteral("/org/freedesktop/portal/desktop"),
                             [](const QDBusMessage&, const QDBusConnection&) { return true; });
  ASSERT_EQ(silent.error(), "");
  ASSERT_NO_FATAL_FAILURE(start({}, a11y->clientEnv()));
  const uint32_t dark = toolkit::kDarkColours.background & 0xFFFFFF;
  EXPECT_EQ(
      a11y->waitFor<uint32_t>(
          [&] { return x->capture(window.id, window.width / 2, window.height / 2, 1, 1).at(0); },
          [dark](const uint32_t& got) { return got == dark; }, kPatience),
      dark);
  closeCleanly();
}

TEST_F(ChatWindowTest, MiddleClickPastesThePrimarySelection) {
  start();
  ASSERT_EQ(xdo("key Tab"), 0);
  ASSERT_TRUE(guitest::setSelection(xvfb.display(), "primary", "from the\nprimary selection"));
  const int entryMiddle = window.height - 4 - (textRowHeight() + 16) / 2;
  ASSERT_EQ(xdo("mousemove --window " + std::to_string(window.id) + " 404 " +
                std::to_string(entryMiddle) + " click 2"),
            0);
  ASSERT_EQ(xdo("key Return"), 0);
  EXPECT_EQ(posts(1), (std::vector<std::string>{postJson("from the primary selection")}));
  closeCleanly();
}

TEST_F(ChatWindowTest, AStaleWindowManagerCheckLeavesStandardErrorEmpty) {
  // A window manager that went away left its check window's id behind on the root window.
  guitest::XClient gone(xvfb.display());
  ASSERT_TRUE(gone.ok());
  gone.setStaleWmCheck();
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(xdo("key Tab"), 0);
  ASSERT_EQ(enter("still posting"), 0);
  EXPECT_EQ(posts(1), (std::vector<std::string>{postJson("still posting")}));
  closeCleanly();
}

TEST(ChatWindowNoDisplay, ADisplayThatCannotBeOpenedGivesOneDatedLineAndStatusOne) {
  // A display that nothing serves, and none named at all.
  for (const char* display : {":65000", ""}) {
    SCOPED_TRACE(display);
    guitest::Child client(TESK_CHAT_BINARY, {{"DISPLAY", display}});
    auto status = client.wait(15s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(client.out(), "");
    EXPECT_TRUE(std::regex_match(
        client.err(), std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} display error: .+\n)")))
        << client.err();
  }
}

}  // namespace
