// The recall rule of the entry: a table of steps, each with what it shows.

#include "toolkit/recall.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace toolkit {
namespace {

// One call on a Recall. The helpers below build the steps so that a case reads as a sequence of
// sends and key presses.
struct Step {
  enum Kind { Sent, Up, Down } kind;
  std::string text;                 // Sent: the post; Up: what the entry holds
  std::optional<std::string> want;  // Up and Down: what is shown, nullopt for nothing
};

Step sent(std::string post) { return {Step::Sent, std::move(post), std::nullopt}; }
// The wanted result comes first, since what the entry holds often doesn't matter and defaults to
// empty.
Step up(std::optional<std::string> want, std::string current = "") {
  return {Step::Up, std::move(current), std::move(want)};
}
Step down(std::optional<std::string> want) { return {Step::Down, "", std::move(want)}; }

TEST(Recall, StepsThroughWhatWasSent) {
  // Line and paragraph separators, which must come back as they are and not as newlines.
  const std::string sep = "x\u2028y\u2029z";
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // The text held at the first up is the draft: up("c", "half") stores "half", and the down after
  // "c" returns it. An empty draft comes back as "", which differs from nullopt, where there is no
  // step to take. Only neighbours are compared for equality: a, a, b, a, a is kept as a, b, a.
  const std::vector<Case> cases = {
      {"nothing sent", {up(std::nullopt, "typed"), down(std::nullopt)}},
      {"newest first, then the draft back",
       {sent("a"), sent("b"), sent("c"), up("c", "half"), up("b", "c"), up("a", "b"),
        up(std::nullopt, "a"), down("b"), down("c"), down("half"), down(std::nullopt)}},
      {"an edit lasts until the next step",
       {sent("a"), sent("b"), up("b", "draft"), up("a", "b edited"), down("b"), down("draft")}},
      {"an equal post right after is stored once",
       {sent("a"), sent("a"), sent("b"), sent("a"), sent("a"), up("a"), up("b", "a"), up("a", "b"),
        up(std::nullopt, "a")}},
      {"a send begins again from the newest",
       {sent("a"), sent("b"), up("b", "draft"), sent("b edited"), up("b edited"),
        up("b", "b edited"), down("b edited"), down("")}},
      {"text comes back exactly as sent",
       {sent(sep), sent(" spaces "), up(" spaces "), up(sep, " spaces "), down(" spaces ")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new one for each case, as the steps build on the state left by those before them.
    Recall recall;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = c.steps[i];
      switch (s.kind) {
        case Step::Sent:
          recall.sent(s.text);
          break;
        case Step::Up:
          EXPECT_EQ(recall.older(s.text), s.want);
          break;
        case Step::Down:
          EXPECT_EQ(recall.newer(), s.want);
          break;
      }
    }
  }
}

TEST(Recall, KeepsTheLastHundred) {
  Recall recall;
  // This sends 101 posts, 0 to 100, so "post 0" has to go.
  for (int i = 0; i <= 100; ++i) recall.sent("post " + std::to_string(i));
  EXPECT_EQ(recall.size(), Recall::kKept);
  std::optional<std::string> last;
  int steps = 0;
  // Feeds each shown post back as the entry's text, until nullopt says there is nothing older.
  while (auto shown = recall.older(last.value_or(""))) {
    last = shown;
    ++steps;
  }
  EXPECT_EQ(steps, 100);
  EXPECT_EQ(last, "post 1");
}

// Memory follows what is kept, not the largest post ever sent.
TEST(Recall, KeepsNoMoreThanItsBytes) {
  Recall recall;
  // Three of these exceed the limit by themselves while two fit: with a limit of 300 each would be
  // 101 bytes, or 102 with its letter, so 306 against 204.
  const std::string third(Recall::kKeptBytes / 3 + 1, 'x');
  recall.sent("small");
  recall.sent(third + "a");
  recall.sent(third + "b");
  recall.sent(third + "c");  // the four no longer fit: the oldest go
  EXPECT_EQ(recall.size(), 2u);
  recall.sent(std::string(Recall::kKeptBytes + 1, 'y'));  // too large alone: not kept
  // The oversized post must not push out the two already kept.
  EXPECT_EQ(recall.size(), 2u);
  EXPECT_EQ(recall.older(""), third + "c");
  // The step follows the position reached, not the text passed in, which is empty here though "c"
  // was just shown.
  EXPECT_EQ(recall.older(""), third + "b");
  EXPECT_EQ(recall.older(""), std::nullopt);
}

}  // namespace
}  // namespace toolkit
