#include "toolkit/text/log_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "base/byte_range.h"
#include "toolkit/text/continued_lines.h"
#include "toolkit/text/row_tree.h"

namespace toolkit {
namespace {

// Once every long line has been wrapped, slice by slice.
std::vector<Row> allRows(LogText& text) {
  text.finishWrapping();
  while (text.makeExact(0, text.rowCount()) != 0) {
  }
  std::vector<Row> rows;
  text.forEachRow(0, text.rowCount(), [&](const LogText::RowView& r) { rows.push_back(r.row); });
  return rows;
}

// Lines holding an "e" are estimated until they are asked for exactly: their estimate is
// one row per character, the exact rows those of the measure.
class EstimatingWrapper : public LineWrapper {
 public:
  explicit EstimatingWrapper(const TextMeasure& measure) : exact_(measure) {}
  bool wrap(std::string_view text, size_t begin, size_t end, float width, bool exact,
            std::vector<Row>& rows) const override {
    if (exact || text.substr(begin, end - begin).find('e') == std::string_view::npos)
      return exact_.wrap(text, begin, end, width, true, rows);
    for (size_t i = begin; i < end; ++i) rows.push_back({i, i + 1});
    if (begin == end) rows.push_back({begin, end});
    return false;
  }

 private:
  MeasureWrapper exact_;
};

TEST(LogText, IncrementalAppendsGiveTheRowsOfAFullWrap) {
  TextMeasure measure = TextMeasure::fixed(1, 1);
  MeasureWrapper wrapper(measure);
  std::mt19937 random(12345);
  const std::string alphabet = "abc  \n\r\u00e9";
  for (int run = 0; run < 20; ++run) {
    LogText text;
    float width = static_cast<float>(3 + run % 7);
    text.setLayout(&wrapper, width);
    // Enough lines for many blocks, so that rows are found across block boundaries, and some
    // long lines, wrapped in slices, that grow piece by piece while they are being wrapped.
    for (int i = 0; i < 400; ++i) {
      std::string piece;
      const bool longPiece = random() % 40 == 0;
      size_t length = longPiece ? 2000 + random() % 3000 : random() % 12;
      // Without the line break, which is the alphabet's sixth character.
      for (size_t k = 0; k < length; ++k) {
        size_t c = random() % (alphabet.size() - (longPiece ? 1 : 0));
        piece += alphabet[longPiece && c >= 5 ? c + 1 : c];
      }
      // Most pieces end with a line break, as log pieces do; some do not.
      if (random() % 4 != 0) piece += '\n';
      text.append(piece);
      if (random() % 3 == 0) text.wrapSlice(std::chrono::steady_clock::now());
      if (i % 37 == 0 || i == 399) {
        ASSERT_EQ(allRows(text), wrapText(text.text(), width, measure))
            << "run " << run << " append " << i;
      }
    }
    std::vector<Row> full = wrapText(text.text(), width, measure);
    text.finishWrapping();
    ASSERT_EQ(text.rowCount(), full.size());
    for (size_t i = 0; i < full.size(); i += 13) ASSERT_EQ(text.row(i), full[i]);
  }
}

TEST(LogText, LongLinesAndEmptyLinesFillBlocksByBytesAndByCount) {
  TextMeasure measure = TextMeasure::fixed(1, 1);
  MeasureWrapper wrapper(measure);
  LogText text;
  text.setLayout(&wrapper, 1000);
  std::string expected;
  for (int i = 0; i < 50; ++i) {
    std::string piece = std::string(5000, 'x') + "\n" + std::string(130, '\n');
    text.append(piece);
    expected += piece;
  }
  EXPECT_EQ(text.text(), expected);
  EXPECT_EQ(text.lineCount(), 50u * 131 + 1);
  EXPECT_EQ(allRows(text), wrapText(expected, 1000, measure));
}

TEST(LogText, NewWidthRewrapsEverythingAndTextBeforeALayoutWaitsForIt) {
  TextMeasure measure = TextMeasure::fixed(1, 1);
  MeasureWrapper wrapper(measure);
  LogText text;
  text.append("one two three\n");
  text.append("four five\n");
  EXPECT_EQ(text.rowCount(), 0u);
  text.setLayout(&wrapper, 20);
  EXPECT_EQ(text.rowCount(), 3u);
  // Rows at a new width are estimated until they are asked for.
  text.setLayout(&wrapper, 4);
  EXPECT_EQ(allRows(text), wrapText(text.text(), 4, measure));
  EXPECT_EQ(text.rowText(0), "one");
  EXPECT_EQ(text.rowCount(), 7u);  // one, two, thre, e, four, five and the blank row
}

// A larger font (zoom) wraps like a narrower width: estimated, then exact as asked for.
TEST(LogText, AScaledWrapperGivesTheRowsOfItsOwnWrap) {
  TextMeasure small = TextMeasure::fixed(1, 1);
  TextMeasure large = TextMeasure::fixed(2, 2);
  MeasureWrapper smallWrapper(small);
  MeasureWrapper largeWrapper(large);
  LogText text;
  std::string lines;
  for (int i = 0; i < 500; ++i) lines += "line " + std::to_string(i) + " of some words\n";
  text.append(lines);
  text.setLayout(&smallWrapper, 30);
  text.setScaledWrapper(&largeWrapper, 2.0);
  EXPECT_EQ(allRows(text), wrapText(text.text(), 30, large));
  text.setScaledWrapper(&smallWrapper, 0.5);
  EXPECT_EQ(allRows(text), wrapText(text.text(), 30, small));
}

TEST(LogText, EstimatesStandUntilTheirRowsAreAskedForExactly) {
  TextMeasure measure = TextMeasure::fixed(1, 1);
  EstimatingWrapper wrapper(measure);
  LogText text;
  text.setLayout(&wrapper, 10);
  std::string all;
  for (int i = 0; i < 300; ++i) {
    std::string line = (i % 3 == 0) ? "see me" : "plain";
    all += line + "\n";
    text.append(line + "\n");
  }
  // Every third line is estimated at six rows; the others are one row each.
  EXPECT_EQ(text.rowCount(), 100u * 6 + 200 + 1);
  // Rows 600..610 lie in lines 240..; making them exact shrinks those lines to one row each
  // and leaves every line before them as it was.
  uint64_t before = text.rowCount();
  int64_t gained = text.makeExact(600, 610);
  EXPECT_LT(gained, 0);
  EXPECT_EQ(text.rowCount(), before + gained);
  EXPECT_EQ(text.row(0), (Row{0, 1}));  // still an estimate
  // Settling from there on, as a view that follows the end does, ends in the exact rows of the
  // lines in view, and asking again changes nothing.
  while (text.makeExact(text.rowCount() - 12, text.rowCount()) != 0) {
  }
  EXPECT_EQ(text.makeExact(text.rowCount() - 12, text.rowCount()), 0);
  std::vector<Row> exact = wrapText(all, 10, measure);
  for (uint64_t i = 1; i <= 12; ++i)
    EXPECT_EQ(text.row(text.rowCount() - i), exact[exact.size() - i]) << i;
  // Asked for all at once, the whole text is exact.
  while (text.makeExact(0, text.rowCount()) != 0) {
  }
  EXPECT_EQ(allRows(text), exact);
  // An append after the exact rows keeps them.
  text.append("plain\n");
  EXPECT_EQ(text.rowCount(), exact.size() + 1);
}

// A view drawn before keeps its place while the lines around it are made exact: what the
// lines above the first exact one gained is told apart from the rest. Estimated rows are
// pending (never drawn) until then, and asking for the row of a byte makes its line exact.
TEST(LogText, LinesMadeExactAboveWhatWasShownAreToldApart) {
  TextMeasure measure = TextMeasure::fixed(1, 1);
  EstimatingWrapper wrapper(measure);
  LogText text;
  text.setLayout(&wrapper, 10);
  for (int i = 0; i < 20; ++i) text.append("see me\n");  // estimated at six rows, exact one
  auto pending = [&](uint64_t row) {
    bool p = false;
    text.forEachRow(row, row + 1, [&](const LogText::RowView& r) { p = r.pending; });
    return p;
  };
  EXPECT_TRUE(pending(60));
  // Line 10 (row 60) alone: nothing in the range was exact, so nothing lies above it.
  int64_t above = 1;
  EXPECT_EQ(text.makeExact(60, 61, &above), -5);
  EXPECT_EQ(above, 0);
  EXPECT_FALSE(pending(60));
  EXPECT_EQ(text.row(60), (Row{70, 76}));
  // Lines 9, 10 and 11: line 9 comes in above line 10, line 11 below it.
  EXPECT_EQ(text.makeExact(54, 62, &above), -10);
  EXPECT_EQ(above, -5);
  EXPECT_EQ(text.row(55), (Row{70, 76}));
  // The row of a byte of line 15 is exact, and so is that line from then on.
  const size_t byte = 15 * 7 + 2;
  const uint64_t row = text.rowOfByte(byte);
  EXPECT_EQ(row, 57u + 3 * 6);  // lines 9 to 11 a row each, 12 to 14 six each
  EXPECT_EQ(text.row(row), (Row{15 * 7, 15 * 7 + 6}));
  EXPECT_FALSE(pending(row));
  EXPECT_TRUE(pending(row + 1));
}

// Which lines continue a piece is kept beside the text, at the piece's place in the log: one
// range a piece however many lines it continues, the ranges kept sorted and apart whatever is
// handed in, and none left after a new text.
TEST(LogText, LinesThatContinueAPieceAreKeptBesideTheText) {
  LogText text;
  const base::ByteRange second[] = {{2, 4}};
  text.append("a\nb\n", second);
  text.append("c\n");
  const std::string flood = "d" + std::string(1 << 20, '\n');
  const base::ByteRange afterD[] = {{2, flood.size()}};
  text.append(flood, afterD);
  text.append("e\n");
  // Out of order, overlapping or past its piece: left out or cut to the piece.
  const base::ByteRange hostile[] = {{2, 100}, {0, 1}, {3, 3}};
  text.append("f\ng\n", hostile);
  EXPECT_EQ(text.text().substr(0, 6), "a\nb\nc\n");
  EXPECT_EQ(text.text().size(), 6 + flood.size() + 6);
  auto continues = [&](size_t line) {
    size_t begin = 0;
    for (size_t i = 0; i < line; ++i) begin = text.text().find('\n', begin) + 1;
    return text.continuesPiece(begin);
  };
  EXPECT_FALSE(continues(0));                // a
  EXPECT_TRUE(continues(1));                 // b
  EXPECT_FALSE(continues(2));                // c
  EXPECT_FALSE(continues(3));                // d
  EXPECT_TRUE(continues(4));                 // the first line the flood's breaks make
  EXPECT_FALSE(text.continuesPiece(6 + 1));  // the line feed itself is not a line's start
  EXPECT_TRUE(text.continuesPiece(6 + flood.size() - 1));   // the flood's last line
  EXPECT_FALSE(text.continuesPiece(6 + flood.size()));      // e
  EXPECT_FALSE(text.continuesPiece(6 + flood.size() + 2));  // f
  EXPECT_TRUE(text.continuesPiece(6 + flood.size() + 4));   // g
  EXPECT_FALSE(text.continuesPiece(text.text().size()));    // the empty line after it all
  text.setText("x\ny\n");
  EXPECT_FALSE(text.continuesPiece(2));

  ContinuedLines lines;
  const base::ByteRange one[] = {{1, 1 << 20}};
  lines.add(0, 1 << 20, one);
  const base::ByteRange next[] = {{0, 4}, {5, 9}};
  lines.add(1 << 20, 10, next);  // the first joins the range before it
  EXPECT_EQ(lines.size(), 2u);
}

TEST(RowTree, FindsTheIndexHoldingARowAndTheRowsBeforeIt) {
  RowTree tree;
  std::vector<uint64_t> values;
  std::mt19937 random(3);
  for (int i = 0; i < 1000; ++i) {
    values.push_back(1 + random() % 5);
    tree.push(values.back());
    if (i % 7 == 0) {
      size_t at = random() % values.size();
      tree.add(at, 3);
      values[at] += 3;
    }
  }
  uint64_t sum = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(tree.before(i), sum);
    uint64_t start = 0;
    ASSERT_EQ(tree.find(sum, &start), i);
    ASSERT_EQ(start, sum);
    ASSERT_EQ(tree.find(sum + values[i] - 1, nullptr), i);
    sum += values[i];
  }
  EXPECT_EQ(tree.total(), sum);
  EXPECT_EQ(tree.find(sum, nullptr), values.size());
}

}  // namespace
}  // namespace toolkit
