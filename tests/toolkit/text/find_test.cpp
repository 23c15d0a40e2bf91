/*
 * Checks text search in three forms: collecting matches, counting them, and stepping to the
 * nearest one under a byte budget. The table-driven cases run collecting and counting over the
 * same text, so the two must agree. The other tests cover counts added up from pieces and searches
 * carried on from where the last step stopped.
 */
#include "toolkit/text/find.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace toolkit {
namespace {

std::vector<std::string> matchesIn(const std::string& text, const std::string& needle) {
  std::vector<TextSpan> spans;
  // SIZE_MAX lifts the limit on matches, so the list can be compared with the full count.
  findMatches(Needle(needle), text, 0, text.size(), SIZE_MAX, spans);
  std::vector<std::string> out;
  for (const TextSpan& s : spans) out.push_back(text.substr(s.begin, s.end - s.begin));
  return out;
}

struct FindCase {
  const char* name;
  std::string text;
  std::string needle;
  std::vector<std::string> matches;
};

class FindTest : public testing::TestWithParam<FindCase> {};

TEST_P(FindTest, FindsTheMatches) {
  const FindCase& c = GetParam();
  EXPECT_EQ(matchesIn(c.text, c.needle), c.matches);
  EXPECT_EQ(countMatches(Needle(c.needle), c.text, 0, c.text.size()), c.matches.size());
}

// Matches may overlap: "aa" in "aaaa" starts at 0, 1 and 2, so three are expected. The literals
// with invalid bytes are split because a hex escape would otherwise take the following b as
// another digit.
INSTANTIATE_TEST_SUITE_P(
    Rules, FindTest,
    testing::Values(
        FindCase{"AsciiInAnyCase", "Hello HELLO hello", "hello", {"Hello", "HELLO", "hello"}},
        FindCase{
            "BeyondAscii", "Straße STRASSE ΣΊΣΥΦΟΣ σίσυφος", "σίσυφος", {"ΣΊΣΥΦΟΣ", "σίσυφος"}},
        // Simple folding: the Kelvin sign is a K, of another length in bytes.
        FindCase{"KelvinSignIsK", "\u212Aelvin kelvin", "KELVIN", {"\u212Aelvin", "kelvin"}},
        FindCase{"NeverAcrossALine", "ab\ncd abcd", "bc", {"bc"}},
        FindCase{"OverlappingMatchesEachCount", "aaaa", "aa", {"aa", "aa", "aa"}},
        FindCase{"EmptyNeedleFindsNothing", "abc", "", {}},
        FindCase{"InvalidBytesMatchThemselvesOnly",
                 "a\xff"
                 "b a\xfe"
                 "b",
                 "a\xff"
                 "b",
                 {"a\xff"
                  "b"}},
        FindCase{"CjkAndEmoji", "漢字 😀x 漢字😀", "字😀", {"字😀"}}),
    [](const testing::TestParamInfo<FindCase>& param) { return std::string(param.param.name); });

TEST(Find, APieceStartingInsideACharacterCountsOnlyWhatStartsInIt) {
  const std::string text = "é é é";  // 2 bytes each, a space between
  const Needle needle("É");
  size_t total = 0;
  // Every cut, even inside a character, splits the count without losing or doubling a match.
  for (size_t cut = 0; cut <= text.size(); ++cut)
    EXPECT_EQ(countMatches(needle, text, 0, cut) + countMatches(needle, text, cut, text.size()), 3u)
        << cut;
  total = countMatches(needle, text, 0, text.size());
  EXPECT_EQ(total, 3u);
}

TEST(Find, StepsBackwardAndForwardWithinTheirBudgets) {
  std::string text(10000, 'x');
  // Both replacements keep the length, so the matches stay at exactly 100 and 9000.
  text.replace(100, 3, "abc");
  text.replace(9000, 3, "ABC");
  const Needle needle("abc");

  // Backward from the end: the nearest first, in bounded steps.
  FindStep step = findBackward(needle, text, text.size(), 4096);
  ASSERT_TRUE(step.found);
  EXPECT_EQ(step.found->begin, 9000u);
  // Going on from the start of a match does not find it again, as only matches starting before the
  // position count.
  size_t before = step.found->begin;
  int steps = 0;
  do {
    step = findBackward(needle, text, before, 4096);
    before = step.resume;
    // Neither found nor exhausted means that only the budget ran out, and resume is where the next
    // step starts.
    ++steps;
  } while (!step.found && !step.exhausted);
  ASSERT_TRUE(step.found);
  EXPECT_EQ(step.found->begin, 100u);
  EXPECT_EQ(steps, 3);  // 8,904 bytes back at 4,096 a step
  step = findBackward(needle, text, 100, 4096);
  EXPECT_FALSE(step.found);
  EXPECT_TRUE(step.exhausted);

  // Forward from just past the first.
  size_t from = 101;
  do {
    step = findForward(needle, text, from, 4096);
    from = step.resume;
  } while (!step.found && !step.exhausted);
  ASSERT_TRUE(step.found);
  EXPECT_EQ((*step.found), (TextSpan{9000, 9003}));
  // One byte past the last match's start, with a budget larger than the rest of the text, a single
  // step must reach the end.
  step = findForward(needle, text, 9001, 1 << 20);
  EXPECT_FALSE(step.found);
  EXPECT_TRUE(step.exhausted);
}

}  // namespace
}  // namespace toolkit
