#pragma once

// A text that only grows, cut into lines at "\n", and its rows at one wrap width. The lines
// are kept in blocks of up to 64: a block knows where it starts and how many rows its lines
// make, and running totals over the blocks find any row in O(log n). A line's own rows are
// worked out again when they are needed (a block at a time, for the rows in view), so the
// index costs a few bytes per block, not per line or row: a text of empty lines costs little
// more than its bytes.
//
// Appending wraps only the lines that the piece touches, so an append costs time in
// proportion to the piece. A line that the wrapper can only estimate cheaply keeps its
// estimate until its rows are asked for exactly (makeExact, for the rows in view).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/text/line_wrapper.h"
#include "toolkit/text/row_tree.h"
#include "toolkit/text/wrap.h"

namespace toolkit {

class LogText {
 public:
  LogText();

  const std::string& text() const { return text_; }
  void setText(std::string text);
  void append(std::string_view piece);

  // Rows are kept only once both a wrapper and a width are known; until then there are none.
  void setLayout(const LineWrapper* wrapper, float wrapWidth);
  bool wrapped() const { return wrapper_ != nullptr; }

  uint64_t rowCount() const { return wrapper_ != nullptr ? tree_.total() : 0; }
  size_t lineCount() const;

  // Makes the rows of every line that holds one of the rows [first, last) exact. Returns how
  // many rows the text gained (or, negative, lost) by it; the lines before the first of them
  // keep their rows.
  int64_t makeExact(uint64_t first, uint64_t last);

  struct RowView {
    uint64_t index = 0;
    Row row;
    size_t lineBegin = 0;  // the line that the row belongs to
    size_t lineEnd = 0;
  };
  // Calls visit for each of the rows [first, last), in order, as they stand.
  void forEachRow(uint64_t first, uint64_t last,
                  const std::function<void(const RowView&)>& visit) const;
  Row row(uint64_t index) const;
  std::string_view rowText(uint64_t index) const {
    Row r = row(index);
    return std::string_view(text_).substr(r.begin, r.end - r.begin);
  }

 private:
  static constexpr uint32_t kLinesPerBlock = 64;
  static constexpr size_t kBytesPerBlock = 16 * 1024;

  struct Block {
    size_t begin = 0;        // where its first line starts
    uint32_t lines = 0;      // lines that start in it
    uint32_t rows = 0;       // their rows
    uint64_t estimated = 0;  // bit i: line i's rows are an estimate
  };
  // A block's rows line by line, worked out when they are needed.
  struct Laid {
    size_t block = SIZE_MAX;
    std::vector<uint32_t> firstRow;  // of each line, from the block's first row
    std::vector<size_t> lineEnds;
    std::vector<Row> rows;
  };

  uint32_t wrapLineRows(size_t begin, size_t end, bool exact, bool* isExact);
  void rewrapAll();
  void startLine(size_t begin);
  const Laid& laid(size_t block) const;
  size_t lineEndFrom(size_t begin) const;
  void forgetLaid(size_t block) const;

  std::string text_;
  std::vector<Block> blocks_;
  RowTree tree_;
  size_t lines_ = 1;
  size_t lastLineBegin_ = 0;
  uint32_t lastLineRows_ = 0;
  const LineWrapper* wrapper_ = nullptr;
  float wrapWidth_ = 0;
  std::vector<Row> scratch_;
  mutable std::vector<Laid> laid_;  // a few blocks, the most recent last
};

}  // namespace toolkit
