// The log's find, links and unread rule in the real client under Xvfb, driven by real keys
// and clicks: what the find field says and where the focus goes, as a screen reader reads
// them; the highlights, the underline and the rule as pixels; what a Ctrl+click hands to the
// desktop, through an xdg-open of the test's own found on PATH.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFontMetrics>
#include <QString>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/e2e/gui/accessibility.h"
#include "tests/e2e/harness/window_test.h"
#include "tests/support/scripted_server.h"
#include "toolkit/fonts/fonts.h"
#include "toolkit/theme.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;
using guitest::logLine;

constexpr auto kPatience = 30s;
// Where the log's first row starts in the window: the window's margin and the label's.
constexpr int kLogLeft = 4 + 8;
constexpr int kLogTop = 4 + 8;
constexpr int kAtspiShowing = 25;

std::string messageJson(const std::string& id, const std::string& body) {
  return R"({"type":"message","message":{"id":")" + id + R"(","body":")" + body + "\"}}";
}

int rowHeight() { return QFontMetrics(toolkit::textFont()).height(); }
// How far from the row's left edge the client draws text (plain characters).
int advanceOf(const std::string& text) {
  return QFontMetrics(toolkit::textFont()).horizontalAdvance(QString::fromStdString(text));
}

uint32_t rgb(uint32_t argb) { return argb & 0xFFFFFF; }

class LogWindowTest : public guitest::AccessibleWindowTest {
 protected:
  static bool holds(const Pixels& p, uint32_t argb) {
    return std::any_of(p.begin(), p.end(), [&](uint32_t v) { return (v & 0xFFFFFF) == rgb(argb); });
  }
};

TEST_F(LogWindowTest, FindCountsFromTheStartStepsBothWaysAndGivesTheFocusBack) {
  Session s;
  s.script = {waitFrames(1)};
  // The first match far above the rest, out of view while the log shows its end.
  std::vector<std::string> bodies = {"an apple"};
  for (int i = 0; i < 100; ++i) bodies.push_back("filler " + std::to_string(i));
  for (const char* b : {"a pear", "APPLE pie", "apple, apple"}) bodies.push_back(b);
  std::string log;
  for (size_t i = 0; i < bodies.size(); ++i) {
    s.script.push_back(text(messageJson(std::to_string(i + 1), bodies[i])));
    log += logLine(std::to_string(i + 1), bodies[i]);
  }
  ASSERT_NO_FATAL_FAILURE(startAccessible(std::move(s)));
  if (IsSkipped()) return;
  ASSERT_EQ(waitLog(log), log);
  auto bar = a11y->find(appNode, "scroll bar");
  ASSERT_TRUE(bar);
  const double end = a11y->value(*bar, "MaximumValue").value_or(-1);
  auto position = [&](const std::function<bool(double)>& done) {
    return a11y->waitFor<double>([&] { return a11y->value(*bar).value_or(-1); },
                                 [&](const double& v) { return done(v); }, kPatience);
  };
  ASSERT_EQ(position([&](double v) { return v == end; }), end);
  ASSERT_EQ(xdo("key Tab"), 0);
  ASSERT_EQ(type("draft"), 0);
  ASSERT_TRUE(waitState(entryNode, guitest::kStateFocused, true));

  ASSERT_EQ(xdo("key ctrl+f"), 0);
  auto field = a11y->waitFor<std::optional<guitest::Accessible>>(
      [&] { return a11y->find(appNode, "text", "Find"); },
      [](const std::optional<guitest::Accessible>& f) { return f.has_value(); }, kPatience);
  ASSERT_TRUE(field) << "no find field";
  EXPECT_TRUE(waitState(*field, guitest::kStateFocused, true))
      << "the field did not take the focus";
  ASSERT_EQ(type("apple"), 0);
  // "N of M" as the field shows it.
  auto shows = [&](const std::string& want) {
    return a11y->waitFor<bool>([&] { return a11y->find(appNode, "label", want).has_value(); },
                               [](const bool& b) { return b; }, kPatience);
  };
  EXPECT_TRUE(shows("4 of 4")) << "the current match is not the last one";
  // The matches in view are highlighted, the current one more strongly.
  // The view: the window's 600 less its margins, the gap and the entry.
  const int rows = 600 - 8 - 4 - (rowHeight() + 16) - 8;
  const Pixels lit = pixelsWhen(kLogLeft, kLogTop, 500, rows, [](const Pixels& p) {
    return holds(p, toolkit::kDarkColours.findCurrent) && holds(p, toolkit::kDarkColours.findMatch);
  });
  EXPECT_TRUE(holds(lit, toolkit::kDarkColours.findCurrent) &&
              holds(lit, toolkit::kDarkColours.findMatch));

  const struct {
    const char* keys;
    const char* shows;
  } steps[] = {
      {"Return", "3 of 4"}, {"Return", "2 of 4"},       {"F3", "1 of 4"},
      {"Return", "4 of 4"}, {"shift+Return", "1 of 4"}, {"shift+F3", "2 of 4"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.keys);
    ASSERT_EQ(xdo(std::string("key ") + step.keys), 0);
    EXPECT_TRUE(shows(step.shows));
    // The first match, far up, is brought into view; the others show at the end.
    if (std::string(step.shows) == "1 of 4") {
      EXPECT_LT(position([](double v) { return v < 100; }), 100);
    }
  }
  // Tab gives the focus back and leaves the field open: F3 still steps.
  ASSERT_EQ(xdo("key Tab"), 0);
  EXPECT_TRUE(waitState(entryNode, guitest::kStateFocused, true));
  EXPECT_TRUE(a11y->hasState(*field, kAtspiShowing));
  ASSERT_EQ(xdo("key F3"), 0);
  EXPECT_TRUE(shows("1 of 4"));
  // An append counts; the current match stays current, and keeps its number.
  server->connection(0).send({text(messageJson("5", "one more apple"))});
  EXPECT_TRUE(shows("1 of 5"));
  ASSERT_EQ(xdo("key shift+F3"), 0);
  EXPECT_TRUE(shows("2 of 5"));
  // Esc closes it and gives the focus back; the entry kept its text.
  ASSERT_EQ(xdo("key ctrl+f"), 0);
  EXPECT_TRUE(waitState(*field, guitest::kStateFocused, true));
  ASSERT_EQ(xdo("key Escape"), 0);
  EXPECT_TRUE(waitState(*field, kAtspiShowing, false)) << "Esc left the field open";
  EXPECT_TRUE(waitState(entryNode, guitest::kStateFocused, true));
  EXPECT_EQ(a11y->text(entryNode), "draft");
  const double grown = a11y->value(*bar, "MaximumValue").value_or(-1);
  EXPECT_EQ(position([&](double v) { return v == grown; }), grown)
      << "Esc left the log away from its end";
  const Pixels after = pixelsWhen(kLogLeft, kLogTop, 500, rows, [](const Pixels& p) {
    return !holds(p, toolkit::kDarkColours.findCurrent);
  });
  EXPECT_FALSE(holds(after, toolkit::kDarkColours.findCurrent)) << "highlights outlived the field";
  closeCleanly();
}

TEST_F(LogWindowTest, ControlClickOpensALinkAndAPlainClickNothing) {
  // An xdg-open of the test's own, first on PATH, that writes down what it is given.
  char dirTemplate[] = "/tmp/tesk-links-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  const std::string record = dir + "/opened";
  {
    std::ofstream script(dir + "/xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record << "'\n";
  }
  ASSERT_EQ(chmod((dir + "/xdg-open").c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  const std::map<std::string, std::string> env = {
      {"PATH", dir + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
      {"BROWSER", ""},
      {"DEFAULT_BROWSER", ""}};

  Session s;
  const std::string first = "see https://first.example/a?b=1 here";
  const std::string second = "https://b\u00fccher.example/x";
  s.script = {waitFrames(1), text(messageJson("1", first)), text(messageJson("2", second))};
  ASSERT_NO_FATAL_FAILURE(startAccessible(std::move(s), env));
  if (IsSkipped()) return;
  const std::string log = logLine("1", first) + logLine("2", second);
  ASSERT_EQ(waitLog(log), log);

  const int row = rowHeight();
  const std::string line1 = logLine("1", first);
  const int linkX = kLogLeft + advanceOf(line1.substr(0, line1.find("https"))) + 20;
  const int line2X = kLogLeft + advanceOf(logLine("2", "").substr(0, logLine("2", "").size() - 1));
  auto at = [&](int px, int py) {
    return "mousemove --window " + std::to_string(window.id) + " " + std::to_string(px) + " " +
           std::to_string(py);
  };
  // Pointing at the link underlines it.
  const int under = kLogTop + row - 2;
  auto underline = [&](bool want) {
    const Pixels p = pixelsWhen(linkX - 10, under, 20, 1, [&](const Pixels& px) {
      return holds(px, toolkit::kDarkColours.foreground) == want;
    });
    return holds(p, toolkit::kDarkColours.foreground);
  };
  EXPECT_FALSE(underline(false));
  ASSERT_EQ(xdo(at(linkX, kLogTop + row / 2)), 0);
  EXPECT_TRUE(underline(true)) << "the link under the pointer is not underlined";
  // A plain click on the first link, then a Ctrl+click on the second: the record holds the
  // second alone, in punycode, so the first click opened nothing (it came first).
  ASSERT_EQ(xdo(at(linkX, kLogTop + row / 2) + " click 1"), 0);
  ASSERT_EQ(xdo(at(line2X + 30, kLogTop + row + row / 2) + " keydown ctrl click 1 keyup ctrl"), 0);
  std::string opened;
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (opened.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
    std::ifstream in(record);
    std::stringstream all;
    all << in.rdbuf();
    opened = all.str();
  }
  EXPECT_EQ(opened, "https://xn--bcher-kva.example/x\n");
  closeCleanly();
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(LogWindowTest, LinesThatCameWhileAwayAreMarkedByARuleThatGoesAfterFiveSeconds) {
  Session s;
  s.script = {waitFrames(1), text(messageJson("1", "read before"))};
  ASSERT_NO_FATAL_FAILURE(startAccessible(std::move(s)));
  if (IsSkipped()) return;
  std::string log = logLine("1", "read before");
  ASSERT_EQ(waitLog(log), log);
  ASSERT_TRUE(waitState(frameNode, guitest::kStateActive, true));

  ASSERT_TRUE(x->focus(x->createWindow()));
  ASSERT_TRUE(waitState(frameNode, guitest::kStateActive, false));
  server->connection(0).send({text(messageJson("2", "came while away"))});
  log += logLine("2", "came while away");
  ASSERT_EQ(waitLog(log), log);

  // The boundary between the first row and the second, a few pixels either side.
  const int boundary = kLogTop + rowHeight();
  auto rule = [&](bool want, std::chrono::milliseconds limit) {
    return holds(
        pixelsWhen(
            kLogLeft, boundary - 3, 200, 6,
            [&](const Pixels& p) { return holds(p, toolkit::colours::kUnreadRule) == want; },
            limit),
        toolkit::colours::kUnreadRule);
  };
  ASSERT_TRUE(x->focus(window.id));
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitState(frameNode, guitest::kStateActive, true));
  EXPECT_TRUE(rule(true, kPatience)) << "no rule over the line that came while away";
  EXPECT_FALSE(rule(false, kPatience)) << "the rule did not go";
  EXPECT_GE(std::chrono::steady_clock::now() - back, 5s) << "the rule went too soon";
  closeCleanly();
}

}  // namespace
