#include "toolkit/wrapped_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace toolkit {
namespace {

TEST(WrappedText, IncrementalAppendsGiveTheRowsOfAFullWrap) {
  TextMeasure measure = TextMeasure::fixed(1, 1);
  std::mt19937 random(12345);
  const std::string alphabet = "abc  \n\r\u00e9";
  for (int run = 0; run < 20; ++run) {
    WrappedText text;
    float width = static_cast<float>(3 + run % 7);
    text.setLayout(&measure, width);
    for (int i = 0; i < 200; ++i) {
      std::string piece;
      size_t length = random() % 12;
      for (size_t k = 0; k < length; ++k) piece += alphabet[random() % alphabet.size()];
      // Most pieces end with a line break, as log pieces do; some do not.
      if (random() % 4 != 0) piece += '\n';
      text.append(piece);
      ASSERT_EQ(text.rows(), wrapText(text.text(), width, measure))
          << "run " << run << " append " << i;
    }
  }
}

TEST(WrappedText, BigTextsGrowWithTheirBytesAndRowsIntact) {
  // Past a MiB the text's buffer is grown and made ready a chunk at a time: pieces of every
  // size across those steps must still leave exactly the bytes appended and their rows.
  TextMeasure measure = TextMeasure::fixed(1, 1);
  WrappedText text;
  text.setLayout(&measure, 50);
  std::mt19937 random(4321);
  std::string pattern(size_t{3} << 19, 'x');
  for (char& c : pattern) c = "ab \n"[random() % 4];
  std::string expected;
  for (size_t size : {size_t{1} << 20, size_t{3}, size_t{(1 << 20) + 17}, size_t{4096}, size_t{1},
                      size_t{(1 << 19) - 5}}) {
    for (int k = 0; k < 2; ++k) {
      std::string_view piece =
          std::string_view(pattern).substr(random() % (pattern.size() - size), size);
      text.append(piece);
      expected += piece;
    }
    ASSERT_EQ(text.text(), expected);
  }
  EXPECT_EQ(text.rows(), wrapText(expected, 50, measure));
}

TEST(WrappedText, NewWidthRewrapsEverything) {
  TextMeasure measure = TextMeasure::fixed(1, 1);
  WrappedText text;
  text.setLayout(&measure, 20);
  text.append("one two three\n");
  text.append("four five\n");
  EXPECT_EQ(text.rowCount(), 3u);
  text.setLayout(&measure, 4);
  EXPECT_EQ(text.rows(), wrapText(text.text(), 4, measure));
  EXPECT_EQ(text.rowText(0), "one");
  EXPECT_EQ(text.rowCount(), 7u);  // one, two, thre, e, four, five and the blank row
}

TEST(WrappedText, TextBeforeALayoutIsWrappedOnceOneComes) {
  TextMeasure measure = TextMeasure::fixed(1, 1);
  WrappedText text;
  text.append("a\nb\n");
  EXPECT_EQ(text.rowCount(), 0u);
  text.setLayout(&measure, 10);
  ASSERT_EQ(text.rowCount(), 3u);
  EXPECT_EQ(text.rowText(0), "a");
  EXPECT_EQ(text.rowText(1), "b");
  EXPECT_EQ(text.rowText(2), "");
}

}  // namespace
}  // namespace toolkit
