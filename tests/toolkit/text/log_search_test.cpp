// The log's search run a slice at a time: the current match and its number from the start,
// the total, steps both ways with wrapping, appends while it runs, and a text searched in
// steps much smaller than it.

#include "toolkit/text/log_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using toolkit::LogSearch;

// Runs the search to its end, a step at a time (each run does one step: its deadline is past).
void finish(LogSearch& s, std::string_view text) {
  for (int i = 0; i < 1'000'000 && s.run(text, LogSearch::Clock::now() - std::chrono::seconds(1));
       ++i) {
  }
}

std::string status(const LogSearch& s) { return s.status().value_or("…"); }

TEST(LogSearch, TheMatchNearestTheEndIsCurrentFirstAndStepsWrapBothWays) {
  const std::string text = "one Apple\ntwo\napple APPLE\nno\n";
  LogSearch s;
  s.start("apple", text.size());
  finish(s, text);
  // The matches start at 4, 14 and 20.
  ASSERT_TRUE(s.current());
  EXPECT_EQ(s.current()->begin, 20u);
  EXPECT_EQ(status(s), "3 of 3");
  const struct {
    int step;  // -1: previous (towards the start), +1: next
    size_t begin;
    const char* status;
  } steps[] = {
      {-1, 14, "2 of 3"}, {-1, 4, "1 of 3"},  {-1, 20, "3 of 3"}, {+1, 4, "1 of 3"},
      {+1, 14, "2 of 3"}, {+1, 20, "3 of 3"}, {+1, 4, "1 of 3"},  {-1, 20, "3 of 3"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.begin);
    step.step < 0 ? s.previous() : s.next();
    finish(s, text);
    ASSERT_TRUE(s.current());
    EXPECT_EQ(s.current()->begin, step.begin);
    EXPECT_EQ(status(s), step.status);
  }
}

TEST(LogSearch, NoMatchAnEmptyNeedleAndOverlappingMatches) {
  const std::string text = "aaa\nbab\n";
  LogSearch s;
  s.start("zz", text.size());
  finish(s, text);
  EXPECT_FALSE(s.current());
  EXPECT_EQ(status(s), "0 of 0");
  s.start("", text.size());
  EXPECT_FALSE(s.active());
  EXPECT_FALSE(s.status());
  s.start("aa", text.size());
  finish(s, text);
  EXPECT_EQ(status(s), "2 of 2");
  EXPECT_EQ(s.current()->begin, 1u);
}

// A text many steps long, with matches far apart: the first match is found before the count
// is done, and the number follows once the total is known; appends made while the search runs
// count, and the current match keeps its place.
TEST(LogSearch, AppendsWhileCountingAddToTheTotalAndKeepTheCurrentMatch) {
  std::string text;
  const std::string filler(1000, 'x');
  std::vector<size_t> at;
  for (int i = 0; i < 1000; ++i) {
    if (i % 100 == 50) {
      at.push_back(text.size());
      text += "needle ";
    }
    text += filler + "\n";
  }
  LogSearch s;
  s.start("NEEDLE", text.size());
  s.run(text, LogSearch::Clock::now() - std::chrono::seconds(1));
  while (!s.current() && s.run(text, LogSearch::Clock::now() - std::chrono::seconds(1))) {
  }
  ASSERT_TRUE(s.current());
  EXPECT_EQ(s.current()->begin, at.back());
  EXPECT_FALSE(s.total()) << "the count cannot be done after so few steps";
  EXPECT_FALSE(s.status());

  const size_t appendedAt = text.size();
  text += "a needle\nand another needle\n";
  finish(s, text);
  EXPECT_EQ(s.current()->begin, at.back());
  EXPECT_EQ(status(s), "10 of 12");
  s.next();
  finish(s, text);
  EXPECT_EQ(s.current()->begin, appendedAt + 2);
  EXPECT_EQ(status(s), "11 of 12");
  s.next();
  s.next();
  finish(s, text);  // two presses: to the last, then round to the first
  EXPECT_EQ(s.current()->begin, at.front());
  EXPECT_EQ(status(s), "1 of 12");
  text += "needle\n";
  s.previous();
  finish(s, text);  // round to the last, which was appended after the steps began
  EXPECT_EQ(s.current()->begin, text.size() - 7);
  EXPECT_EQ(status(s), "13 of 13");
}

// Matches that only appends bring, after the text as it was held none.
TEST(LogSearch, TheFirstMatchMayComeWithAnAppend) {
  std::string text = "nothing here\n";
  LogSearch s;
  s.start("here!", text.size());
  finish(s, text);
  EXPECT_EQ(status(s), "0 of 0");
  text += "here! and here!\n";
  finish(s, text);
  ASSERT_TRUE(s.current());
  EXPECT_EQ(s.current()->begin, text.size() - 6);
  EXPECT_EQ(status(s), "2 of 2");
}

// The search tries only the bytes that may start a match: it finds, in the same order, what
// find.h finds trying every character, over text with invalid and cut-short sequences, signs
// that fold to ASCII letters and letters of several bytes.
TEST(LogSearch, FindsWhatTryingEveryCharacterFinds) {
  std::string text;
  const char* pieces[] = {"Kelvin \u212A and k, K ",
                          "\xE2\x82 cut short k ",
                          "\x80\xBFk stray ",
                          "stra\xC3\x9F\xC3\x9F ",
                          "\xFF\xC0k ",
                          "\xCE\xA3\xCF\x83\xCF\x82 ",
                          "kk\n",
                          "\n"};
  for (int i = 0; i < 3000; ++i) text += pieces[(i * 7 + i / 5) % 8];
  for (const char* needle : {"k", "K", "\u212Ak", "kk", "\xC3\x9F", "\xCF\x83", "\xCE\xA3\xCF\x83",
                             "stray", "\xFF", "cut short k"}) {
    SCOPED_TRACE(needle);
    const toolkit::Needle n(needle);
    std::vector<toolkit::TextSpan> all;
    toolkit::findMatches(n, text, 0, text.size(), SIZE_MAX, all);
    LogSearch s;
    s.start(needle, text.size());
    finish(s, text);
    ASSERT_EQ(s.total(), all.size());
    if (all.empty()) continue;
    ASSERT_EQ(s.current(), all.back());
    // Back over the last 40 (or all, and round), then forwards once.
    size_t at = all.size() - 1;
    for (int step = 0; step < 40; ++step) {
      s.previous();
      finish(s, text);
      at = at == 0 ? all.size() - 1 : at - 1;
      ASSERT_EQ(s.current(), all[at]);
      EXPECT_EQ(s.number(), at + 1);
    }
    s.next();
    finish(s, text);
    EXPECT_EQ(s.current(), all[(at + 1) % all.size()]);
  }
}

}  // namespace
