#include "toolkit/text/wrap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "toolkit/text/utf8_decode.h"

namespace toolkit {
namespace {

std::vector<std::string> rowsOf(const std::string& text, float width) {
  TextMeasure measure = TextMeasure::fixed(1, 1);
  std::vector<std::string> out;
  for (const Row& r : wrapText(text, width, measure))
    out.push_back(text.substr(r.begin, r.end - r.begin));
  return out;
}

struct WrapCase {
  const char* name;
  std::string text;
  float width;
  std::vector<std::string> rows;
};

class WrapTest : public testing::TestWithParam<WrapCase> {};

TEST_P(WrapTest, GivesTheRows) {
  const WrapCase& c = GetParam();
  EXPECT_EQ(rowsOf(c.text, c.width), c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, WrapTest,
    testing::Values(
        WrapCase{"EmptyTextIsOneEmptyRow", "", 5, {""}},
        WrapCase{"TrailingNewlineEndsWithBlankRow", "a\nb\n", 5, {"a", "b", ""}},
        WrapCase{"EmptyLinesAreRows", "\n\n", 5, {"", "", ""}},
        WrapCase{"FittingLineIsOneRow", "hello", 5, {"hello"}},
        WrapCase{"BreakSpaceShownOnNeitherRow", "hello world", 5, {"hello", "world"}},
        WrapCase{"FurtherSpaceStartsNextRowAlone", "hello  world", 5, {"hello", " ", "world"}},
        WrapCase{"BreaksAtLastSpaceBeforeOverflow", "ab cd efgh", 7, {"ab cd", "efgh"}},
        WrapCase{"LongWordBrokenWhereItStopsFitting", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
        WrapCase{"WordAfterSpaceBrokenOnItsOwnRows", "ab cdefghij", 4, {"ab", "cdef", "ghij"}},
        WrapCase{"SpaceAtBreakEndsLineWithoutBlankRow", "abc ", 3, {"abc"}},
        WrapCase{"CarriageReturnNotMeasured", "ab\rcd", 4, {"ab\rcd"}},
        WrapCase{"NoBreakSpaceIsWhiteSpace", "ab\u00A0cd", 3, {"ab", "cd"}},
        WrapCase{"IdeographicSpaceIsWhiteSpace", "ab\u3000cd", 3, {"ab", "cd"}},
        WrapCase{"TabIsWhiteSpace", "ab\tcd", 3, {"ab", "cd"}},
        WrapCase{"MultiByteCharactersCountOnce",
                 "\u00e9\u00e9\u00e9\u00e9\u00e9",
                 2,
                 {"\u00e9\u00e9", "\u00e9\u00e9", "\u00e9"}},
        WrapCase{"RowNarrowerThanOneCharacterStillProgresses", "ab", 0.5f, {"a", "b"}},
        WrapCase{"InvalidBytesCountAsOneCharacterEach",
                 "a\xff\xfe"
                 "b",
                 2,
                 {"a\xff",
                  "\xfe"
                  "b"}},
        WrapCase{"EachLineWrapsOnItsOwn", "aaa bbb\nccc", 3, {"aaa", "bbb", "ccc"}}),
    [](const testing::TestParamInfo<WrapCase>& p) { return p.param.name; });

TEST(WrapMeasure, UsesEachCharactersAdvance) {
  // 'w' is three units wide, everything else one: "ww w" at width 6 breaks after "ww".
  std::vector<float> advances(128, 1);
  advances['w'] = 3;
  TextMeasure measure(advances, 1, 1);
  std::string text = "ww w";
  std::vector<Row> rows = wrapText(text, 6, measure);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(text.substr(rows[0].begin, rows[0].end - rows[0].begin), "ww");
  EXPECT_EQ(text.substr(rows[1].begin, rows[1].end - rows[1].begin), "w");
}

TEST(WrapAscii, BreaksAtExactlyTheWhiteSpaceOfTheGeneralRule) {
  // ASCII takes a shorter path through the wrapper than other characters; it must break at
  // the same characters. "\n" ends the line and "\r" has no width, so both are left out.
  for (int b = 1; b < 0x80; ++b) {
    const char c = static_cast<char>(b);
    if (c == '\n' || c == '\r') continue;
    const std::string text = std::string("a") + c + "b";
    const std::vector<std::string> expected =
        isWrapSpace(static_cast<char32_t>(b)) ? std::vector<std::string>{"a", "b"}
                                              : std::vector<std::string>{text.substr(0, 2), "b"};
    EXPECT_EQ(rowsOf(text, 2), expected) << "byte " << b;
  }
}

TEST(WrapSteps, MeasuresInWholeStepsOnlyWhenEveryAdvanceIsOne) {
  EXPECT_TRUE(TextMeasure::fixed(7, 1).inWholeSteps());
  EXPECT_TRUE(TextMeasure::fixed(6.25f + 1.0f / 256, 1).inWholeSteps());
  EXPECT_FALSE(TextMeasure::fixed(0.1f, 1).inWholeSteps());
  EXPECT_FALSE(TextMeasure::fixed(-1, 1).inWholeSteps());
  EXPECT_FALSE(TextMeasure::fixed(300, 1).inWholeSteps());  // past kMaxSteps
  EXPECT_FALSE(TextMeasure({7, 7, 1.0f / 512}, 7, 1).inWholeSteps());
  EXPECT_FALSE(TextMeasure({7, 7}, 0.3f, 1).inWholeSteps());
}

// A measure in whole steps is wrapped by adding whole numbers; the same advances scaled by a
// power of two that takes them out of whole steps are added as floats, with the same sums
// scaled. Both must give the same rows, also where a row fills the width exactly.
TEST(WrapSteps, WholeStepsGiveTheRowsOfFloatSums) {
  constexpr float kScale = 1.0f / (1 << 20);
  std::vector<float> advances(0x3100, 8);
  advances['a'] = 6.5f;
  advances['i'] = 0.25f;
  advances['m'] = 13.0f / 64;
  advances[0xE9] = 7.75f;
  advances[0x3042] = 14;
  std::vector<float> scaled = advances;
  for (float& a : scaled) a *= kScale;
  TextMeasure steps(advances, 11, 1);
  TextMeasure floats(scaled, 11 * kScale, 1);
  ASSERT_TRUE(steps.inWholeSteps());
  ASSERT_FALSE(floats.inWholeSteps());
  const std::vector<std::string> pieces = {
      "a",          "i",      "m",    "x",  " ",  "\u00e9",       "\u3042",
      "\U0001F600", "\u3000", "\xff", "\r", "\n", "aimxaimxaimx", "xx mm ii aa ",
      "\tx\vy\fz  "};
  std::mt19937 random(99);
  for (int run = 0; run < 300; ++run) {
    std::string text;
    for (int k = 0; k < 60; ++k) text += pieces[random() % pieces.size()];
    // Widths that prefixes of the text fill exactly, and some in between.
    float prefix = 0;
    for (size_t i = 0, len = 0; i < text.size() && i < 20; i += len)
      prefix += steps.advance(decodeUtf8At(text, i, len));
    for (float width : {prefix, prefix - 1.0f / 256, prefix - 1.0f / 1024,
                        static_cast<float>(random() % 80), 0.0f}) {
      ASSERT_EQ(wrapText(text, width, steps), wrapText(text, width * kScale, floats))
          << "run " << run << " width " << width;
    }
  }
}

// Code points as units: wrapping by units gives the rows of the code-point rule.
std::vector<WrapUnit> codePointUnits(const std::string& text, const TextMeasure& measure) {
  std::vector<WrapUnit> units;
  for (size_t i = 0, len = 0; i < text.size(); i += len) {
    char32_t c = decodeUtf8At(text, i, len);
    units.push_back({i + len, measure.advance(c), isWrapSpace(c)});
  }
  return units;
}

TEST(WrapUnits, CodePointsAsUnitsGiveTheRowsOfTheCharacterRule) {
  std::vector<float> advances(0x3100, 8);
  advances['i'] = 3;
  advances[' '] = 4;
  TextMeasure measure(advances, 11, 1);
  const std::vector<std::string> pieces = {"a",      "i",      " ",      "  ",
                                           "\u00e9", "\u3042", "\u3000", "\xff",
                                           "\r",     "word",   "\t",     "iiiiiiiiiiii"};
  std::mt19937 random(5);
  for (int run = 0; run < 400; ++run) {
    std::string text;
    for (int k = random() % 40; k > 0; --k) text += pieces[random() % pieces.size()];
    const std::vector<WrapUnit> units = codePointUnits(text, measure);
    for (float w : {0.0f, 7.0f, 8.0f, 20.0f, 33.0f, 1000.0f}) {
      std::vector<Row> byUnits;
      wrapUnits(0, units, w, byUnits);
      std::vector<Row> byChars;
      wrapLine(text, 0, text.size(), w, measure, byChars);
      ASSERT_EQ(byUnits, byChars) << "run " << run << " width " << w;
    }
  }
}

TEST(WrapUnits, NeverSplitAUnitAndNeverMakeARowTooWide) {
  // "e" with two combining marks is one unit of five bytes, 10 wide; a space is 4.
  const std::vector<WrapUnit> units = {
      {5, 10, false}, {10, 10, false}, {15, 10, false}, {16, 4, true}, {21, 10, false}};
  std::vector<Row> rows;
  wrapUnits(0, units, 15, rows);
  EXPECT_EQ(rows, (std::vector<Row>{{0, 5}, {5, 10}, {10, 15}, {16, 21}}));
  // A unit wider than the row stands alone; no width is too long to add up.
  rows.clear();
  std::vector<WrapUnit> wide = {{4, 1e12, false}, {8, 1e12, false}, {9, 4, true}};
  wrapUnits(0, wide, 808, rows);
  EXPECT_EQ(rows, (std::vector<Row>{{0, 4}, {4, 8}, {8, 9}}));
  // An empty line is one empty row.
  rows.clear();
  wrapUnits(3, {}, 10, rows);
  EXPECT_EQ(rows, (std::vector<Row>{{3, 3}}));
}

}  // namespace
}  // namespace toolkit
