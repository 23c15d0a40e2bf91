#pragma once

// A text that only grows, cut into lines at "\n", and its rows at one wrap width. The lines
// are kept in blocks of up to 64: a block knows where it starts and how many rows its lines
// make, and running totals over the blocks find any row in O(log n). A line's own rows are
// worked out again when they are needed (a block at a time, for the rows in view), so the
// index costs a few bytes per block, not per line or row: a text of empty lines costs little
// more than its bytes.
//
// Appending wraps only the lines that the piece touches, and only as an estimate, so an append
// costs time in proportion to the piece (the real fonts guess a line from its bytes and measure
// nothing). A line keeps its estimate until its rows are asked for exactly (makeExact, for the
// rows in view; rowOfByte); its rows are pending till then, never drawn.
//
// A long line (kLongLine bytes or more) is wrapped in slices (wrapSlice), which the UI loop
// runs between its other work: the rows found so far are kept (4 bytes a row, where each one
// starts), the rest of the line counts an estimate of rows, shown blank (RowView::pending),
// until a slice reaches them. Its kind, what drawing needs of it, is found once and kept.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_range.h"
#include "base/log_cost.h"
#include "toolkit/text/continued_lines.h"
#include "toolkit/text/line_wrapper.h"
#include "toolkit/text/log_buffer.h"
#include "toolkit/text/row_tree.h"
#include "toolkit/text/wrap.h"

namespace toolkit {

class LogText {
 public:
  LogText();

  const LogBuffer& text() const { return text_; }
  void setText(std::string text);
  // continued: the ranges of piece, relative to it, whose lines continue a piece begun above
  // them (see ContinuedLines); kept beside the text, never in it.
  void append(std::string_view piece, std::span<const base::ByteRange> continued = {});
  // Whether the line that starts at lineBegin continues a piece rather than begins one.
  bool continuesPiece(size_t lineBegin) const { return continued_.continues(lineBegin); }

  // Rows are kept only once both a wrapper and a width are known; until then there are none.
  void setLayout(const LineWrapper* wrapper, float wrapWidth);
  // A wrapper that draws every character scale times as wide as the one before (the same
  // font at another size): like a new width, it costs what is in view, the other rows being
  // estimated until they are asked for.
  void setScaledWrapper(const LineWrapper* wrapper, double scale);
  bool wrapped() const { return wrapper_ != nullptr; }

  uint64_t rowCount() const { return wrapper_ != nullptr ? tree_.total() : 0; }
  size_t lineCount() const;

  // Makes the rows of every line that holds one of the rows [first, last) exact. Returns how
  // many rows the text gained (or, negative, lost) by it; the lines before the first of them
  // keep their rows. above, if given, is set to what the lines made exact before the first
  // line of the range that was exact already (a view drawn before) gained: moving the view by
  // that much keeps what it showed in place.
  int64_t makeExact(uint64_t first, uint64_t last, int64_t* above = nullptr);

  struct RowView {
    uint64_t index = 0;
    Row row;
    size_t lineBegin = 0;  // the line that the row belongs to
    size_t lineEnd = 0;
    uint8_t kind = 0;  // the line's (LineWrapper::kindOf)
    // A row of a line whose rows are an estimate, or of a long line not wrapped yet: where it
    // is is not known, and it is drawn blank.
    bool pending = false;
  };
  // Lines at least this long are wrapped in slices.
  static constexpr size_t kLongLine = base::kLongLineBytes;
  // Whether a long line still has rows to find.
  bool wrapping() const { return unfinished_ > 0; }
  // Finds rows of long lines, the newest first, until deadline has passed (at least one
  // step). Returns wrapping().
  bool wrapSlice(std::chrono::steady_clock::time_point deadline);
  void finishWrapping() {
    while (wrapSlice(std::chrono::steady_clock::now())) {
    }
  }
  // Calls visit for each of the rows [first, last), in order, as they stand.
  void forEachRow(uint64_t first, uint64_t last,
                  const std::function<void(const RowView&)>& visit) const;
  Row row(uint64_t index) const;
  // The row that holds byte (its line's rows made exact first).
  uint64_t rowOfByte(size_t byte);
  std::string_view rowText(uint64_t index) const {
    Row r = row(index);
    return text_.substr(r.begin, r.end - r.begin);
  }

 private:
  static constexpr uint32_t kLinesPerBlock = 64;
  static constexpr size_t kBytesPerBlock = 16 * 1024;

  struct Block {
    size_t begin = 0;        // where its first line starts
    uint32_t lines = 0;      // lines that start in it
    uint32_t rows = 0;       // their rows
    uint64_t estimated = 0;  // bit i: line i's rows are an estimate
    uint64_t longs = 0;      // bit i: line i is long (its rows are in long_)
    bool stale = false;      // rows estimated whole from another width, its lines not yet wrapped
  };
  // A long line's rows: where each found so far starts, from the line's start (bit 31: the
  // row before it ended at the white space just before it), and where the next one starts.
  // The starts are kept in chunks, which never move: 4 bytes a row, with no room to grow and no
  // copy as they grow (base/log_cost.h counts them so).
  struct LongLine {
    size_t begin = 0;
    size_t end = 0;
    uint8_t kind = 0;
    std::deque<uint32_t> starts;
    size_t next = 0;
    bool nextAfterSpace = false;
    bool done = false;
    size_t lastEnd = 0;  // of the last row, once done
    uint32_t rows = 0;   // what it counts in its block: the rows found and the estimate
  };
  static constexpr uint32_t kAfterSpace = 0x80000000u;
  // A block's rows line by line, worked out when they are needed.
  struct LaidLine {
    uint32_t firstRow = 0;  // from the block's first row
    uint32_t rowsAt = 0;    // its first row in rows; kLong for a long line
    size_t begin = 0;
    size_t end = 0;
    uint8_t kind = 0;
  };
  static constexpr uint32_t kLong = UINT32_MAX;
  struct Laid {
    size_t block = SIZE_MAX;
    std::vector<LaidLine> lines;
    std::vector<Row> rows;
  };

  uint32_t wrapLineRows(size_t begin, size_t end, bool exact, bool* isExact);
  // Makes the estimated line `line` of block b, which counts rows rows, exact; returns how
  // many rows it gained.
  int64_t exactLine(size_t b, uint32_t line, size_t begin, size_t end, uint32_t rows);
  // The rows a line counts, a long one through its record (made, or started again when
  // restart is true or its kind changes).
  uint32_t lineRows(size_t begin, size_t end, bool restart, bool* isExact, bool* isLong);
  LongLine* longLine(size_t begin);
  const LongLine* longLine(size_t begin) const;
  uint32_t countOf(const LongLine& line) const;
  RowView longRow(const LongLine& line, uint32_t r) const;
  size_t blockOf(size_t begin) const;
  void rewrapAll();
  // At a new width, each block's rows estimated from its rows at the old one, in O(blocks).
  void estimateAll(float oldWidth);
  // Wraps the lines of a stale block; returns how many rows it gained.
  int64_t settleBlock(size_t block);
  void startLine(size_t begin);
  const Laid& laid(size_t block) const;
  size_t lineEndFrom(size_t begin) const;
  void forgetLaid(size_t block) const;

  LogBuffer text_;
  ContinuedLines continued_;
  std::vector<Block> blocks_;
  RowTree tree_;
  size_t lines_ = 1;
  size_t lastLineBegin_ = 0;
  uint32_t lastLineRows_ = 0;
  const LineWrapper* wrapper_ = nullptr;
  float wrapWidth_ = 0;
  std::vector<Row> scratch_;
  std::vector<LongLine> long_;      // by where they begin
  size_t unfinished_ = 0;           // long lines with rows still to find
  size_t budget_ = 512;             // bytes a step of wrapSlice takes, kept near a few ms
  size_t budgetLine_ = SIZE_MAX;    // the long line it was found for
  mutable std::vector<Laid> laid_;  // a few blocks, the most recent last
};

}  // namespace toolkit
