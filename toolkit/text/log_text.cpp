#include "toolkit/text/log_text.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <utility>

namespace toolkit {

namespace {

uint64_t bit(uint32_t line) { return uint64_t{1} << line; }

// The length of the UTF-8 character that ends at end (1 for a stray byte).
size_t lengthBefore(std::string_view text, size_t end) {
  size_t start = end - 1;
  for (int back = 0;
       back < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++back)
    --start;
  return end - start;
}

// Bytes a row holds, as a guess before a long line has rows of its own to tell: a character
// of the text font is some 7 pixels and one to three bytes.
constexpr double kGuessPixelsPerByte = 5;

}  // namespace

LogText::LogText() { setText({}); }

size_t LogText::lineCount() const { return lines_; }

size_t LogText::lineEndFrom(size_t begin) const {
  size_t nl = text_.find('\n', begin);
  return nl == std::string::npos ? text_.size() : nl;
}

void LogText::setText(std::string text) {
  text_.assign(text);
  continued_.clear();
  blocks_.assign(1, Block{0, 1, 0, 0, 0});
  long_.clear();
  unfinished_ = 0;
  lines_ = 1;
  lastLineBegin_ = 0;
  for (size_t nl = text_.find('\n'); nl != std::string::npos; nl = text_.find('\n', nl + 1)) {
    startLine(nl + 1);
  }
  rewrapAll();
}

void LogText::startLine(size_t begin) {
  Block& last = blocks_.back();
  if (last.lines == kLinesPerBlock || begin - last.begin >= kBytesPerBlock) {
    blocks_.push_back(Block{begin, 1, 0, 0, 0});
    tree_.push(0);
  } else {
    ++last.lines;
  }
  ++lines_;
  lastLineBegin_ = begin;
}

uint32_t LogText::wrapLineRows(size_t begin, size_t end, bool exact, bool* isExact) {
  // An empty line is one empty row at any width, in any font: a log of empty lines (a stream
  // of line feeds) is laid out at the speed of finding them.
  *isExact = true;
  if (begin == end) return 1;
  scratch_.clear();
  *isExact = wrapper_->wrap(text_, begin, end, wrapWidth_, exact, scratch_);
  return static_cast<uint32_t>(scratch_.size());
}

LogText::LongLine* LogText::longLine(size_t begin) {
  auto it = std::lower_bound(long_.begin(), long_.end(), begin,
                             [](const LongLine& l, size_t b) { return l.begin < b; });
  return it != long_.end() && it->begin == begin ? &*it : nullptr;
}

const LogText::LongLine* LogText::longLine(size_t begin) const {
  return const_cast<LogText*>(this)->longLine(begin);
}

uint32_t LogText::countOf(const LongLine& line) const {
  const auto found = static_cast<uint32_t>(line.starts.size());
  if (line.done) return found;
  // The rest at the rate of the rows found so far, or at a guess before there are any.
  const double rest = static_cast<double>(line.end - line.next);
  double perByte = line.next > line.begin
                       ? static_cast<double>(found) / static_cast<double>(line.next - line.begin)
                       : kGuessPixelsPerByte / std::max(1.0f, wrapWidth_);
  double estimate = std::ceil(rest * perByte);
  return found + static_cast<uint32_t>(std::clamp(estimate, 1.0, 1e9));
}

uint32_t LogText::lineRows(size_t begin, size_t end, bool restart, bool* isExact, bool* isLong) {
  *isLong = false;
  if (end - begin < kLongLine) return wrapLineRows(begin, end, false, isExact);
  *isLong = true;
  *isExact = true;
  LongLine* line = longLine(begin);
  if (line == nullptr) {
    assert(long_.empty() || long_.back().begin < begin);
    LongLine& made = long_.emplace_back();
    made.begin = begin;
    made.end = begin;
    made.kind = wrapper_->kindOf(text_, begin, end);
    made.done = true;  // nothing to find until it starts
    restart = true;
    line = &made;
  } else if (line->end != end) {
    // The line grew: a kind that needs more than it had starts it again; otherwise its last
    // row, which may go on now, is found again.
    uint8_t kind = wrapper_->kindOf(text_, line->end, end);
    if (kind > line->kind) {
      line->kind = std::max(kind, wrapper_->kindOf(text_, begin, end));
      restart = true;
    } else if (line->done && !line->starts.empty()) {
      line->next = begin + (line->starts.back() & ~kAfterSpace);
      line->nextAfterSpace = (line->starts.back() & kAfterSpace) != 0;
      line->starts.pop_back();
      line->done = false;
      ++unfinished_;
    }
  }
  line->end = end;
  if (restart) {
    if (!line->done) --unfinished_;
    line->starts.clear();
    line->starts.shrink_to_fit();
    line->next = begin;
    line->nextAfterSpace = false;
    line->done = false;
    ++unfinished_;
    if (wrapWidth_ == std::numeric_limits<float>::infinity()) {
      // No width to wrap at: the line is one row.
      line->starts.push_back(0);
      line->next = end;
      line->lastEnd = end;
      line->done = true;
      --unfinished_;
    }
  }
  line->rows = countOf(*line);
  return line->rows;
}

void LogText::rewrapAll() {
  laid_.clear();
  tree_.clear();
  lastLineRows_ = 0;
  for (Block& block : blocks_) {
    block.stale = false;
    block.rows = 0;
    block.estimated = 0;
    block.longs = 0;
    if (wrapper_ != nullptr) {
      size_t begin = block.begin;
      for (uint32_t i = 0; i < block.lines; ++i) {
        size_t end = lineEndFrom(begin);
        bool exact = true;
        bool isLong = false;
        uint32_t rows = lineRows(begin, end, true, &exact, &isLong);
        block.rows += rows;
        if (!exact) block.estimated |= bit(i);
        if (isLong) block.longs |= bit(i);
        lastLineRows_ = rows;
        begin = end + 1;
      }
    }
    tree_.push(block.rows);
  }
}

void LogText::estimateAll(float oldWidth) {
  laid_.clear();
  const double ratio = static_cast<double>(oldWidth) / wrapWidth_;
  for (Block& block : blocks_) {
    // Every line is a row at least; what wraps beyond that wraps in proportion to the width.
    const double extra = static_cast<double>(block.rows) - block.lines;
    block.rows = block.lines + static_cast<uint32_t>(std::max(0.0, std::round(extra * ratio)));
    block.stale = true;
  }
  tree_.build(blocks_.size(), [this](size_t b) { return uint64_t{blocks_[b].rows}; });
  // Long lines start again, in slices.
  for (LongLine& line : long_) {
    if (!line.done) --unfinished_;
    line.done = true;
    bool exact = true;
    bool isLong = false;
    lineRows(line.begin, line.end, true, &exact, &isLong);
  }
}

int64_t LogText::settleBlock(size_t b) {
  Block& block = blocks_[b];
  if (!block.stale) return 0;
  block.stale = false;
  const uint32_t before = block.rows;
  block.rows = 0;
  block.estimated = 0;
  block.longs = 0;
  size_t begin = block.begin;
  for (uint32_t i = 0; i < block.lines; ++i) {
    const size_t end = lineEndFrom(begin);
    bool exact = true;
    bool isLong = false;
    const uint32_t rows = lineRows(begin, end, false, &exact, &isLong);
    block.rows += rows;
    if (!exact) block.estimated |= bit(i);
    if (isLong) block.longs |= bit(i);
    if (b + 1 == blocks_.size()) lastLineRows_ = rows;
    begin = end + 1;
  }
  const int64_t delta = static_cast<int64_t>(block.rows) - before;
  tree_.add(b, delta);
  forgetLaid(b);
  return delta;
}

void LogText::setLayout(const LineWrapper* wrapper, float wrapWidth) {
  if (wrapper == wrapper_ && wrapWidth == wrapWidth_) return;
  const float oldWidth = wrapWidth_;
  const bool sameWrapper = wrapper == wrapper_;
  wrapper_ = wrapper;
  wrapWidth_ = wrapWidth;
  // A new width costs what is in view: the rest is estimated until it is asked for.
  constexpr float kInfinite = std::numeric_limits<float>::infinity();
  if (sameWrapper && wrapper != nullptr && oldWidth > 0 && wrapWidth > 0 && oldWidth != kInfinite &&
      wrapWidth != kInfinite) {
    estimateAll(oldWidth);
  } else {
    rewrapAll();
  }
}

void LogText::setScaledWrapper(const LineWrapper* wrapper, double scale) {
  constexpr float kInfinite = std::numeric_limits<float>::infinity();
  if (wrapper_ == nullptr || wrapper == nullptr || !(scale > 0) || wrapWidth_ <= 0 ||
      wrapWidth_ == kInfinite) {
    setLayout(wrapper, wrapWidth_);
    return;
  }
  wrapper_ = wrapper;
  // Characters scale times as wide wrap as at a width scale times narrower.
  estimateAll(static_cast<float>(wrapWidth_ * scale));
}

void LogText::append(std::string_view piece, std::span<const base::ByteRange> continued) {
  if (piece.empty()) return;
  continued_.add(text_.size(), piece.size(), continued);
  if (wrapper_ != nullptr && blocks_.back().stale) settleBlock(blocks_.size() - 1);
  size_t searchFrom = text_.size();
  text_.append(piece);
  // Only the old last line can change: every line before it ends at a "\n" that stays put.
  size_t b = blocks_.size() - 1;
  const uint32_t lastLine = blocks_[b].lines - 1;
  blocks_[b].rows -= lastLineRows_;
  blocks_[b].estimated &= ~bit(lastLine);
  tree_.add(b, -static_cast<int64_t>(lastLineRows_));
  forgetLaid(b);
  size_t lineBegin = lastLineBegin_;
  while (true) {
    size_t nl = text_.find('\n', searchFrom);
    size_t lineEnd = nl == std::string::npos ? text_.size() : nl;
    uint32_t rows = 0;
    if (wrapper_ != nullptr) {
      bool exact = true;
      bool isLong = false;
      rows = lineRows(lineBegin, lineEnd, false, &exact, &isLong);
      Block& block = blocks_.back();
      block.rows += rows;
      if (!exact) block.estimated |= bit(block.lines - 1);
      if (isLong) block.longs |= bit(block.lines - 1);
      tree_.add(blocks_.size() - 1, rows);
    }
    if (nl == std::string::npos) {
      lastLineRows_ = rows;
      break;
    }
    lineBegin = nl + 1;
    searchFrom = lineBegin;
    startLine(lineBegin);
  }
}

size_t LogText::blockOf(size_t begin) const {
  auto it = std::upper_bound(blocks_.begin(), blocks_.end(), begin,
                             [](size_t b, const Block& block) { return b < block.begin; });
  return static_cast<size_t>(it - blocks_.begin()) - 1;
}

bool LogText::wrapSlice(std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  while (unfinished_ > 0 && wrapper_ != nullptr) {
    // The newest first: it is the one the view follows.
    auto it = std::find_if(long_.rbegin(), long_.rend(), [](const LongLine& l) { return !l.done; });
    if (it == long_.rend()) {
      unfinished_ = 0;
      break;
    }
    LongLine& line = *it;
    // Each line starts small: what a byte costs differs by kind a thousandfold.
    if (line.begin != budgetLine_ || line.next == line.begin) budget_ = 512;
    budgetLine_ = line.begin;
    const Clock::time_point start = Clock::now();
    scratch_.clear();
    const size_t next = wrapper_->wrapFrom(text_, line.begin, line.end, line.next, budget_,
                                           wrapWidth_, line.kind, scratch_);
    size_t previousEnd = 0;
    for (size_t i = 0; i < scratch_.size(); ++i) {
      const Row& r = scratch_[i];
      const bool afterSpace = i == 0 ? line.nextAfterSpace : previousEnd != r.begin;
      line.starts.push_back(static_cast<uint32_t>(r.begin - line.begin) |
                            (afterSpace ? kAfterSpace : 0));
      previousEnd = r.end;
    }
    if (next >= line.end) {
      line.done = true;
      line.next = line.end;
      line.lastEnd = scratch_.empty() ? line.end : scratch_.back().end;
      if (line.starts.empty()) line.starts.push_back(0);
      // The working memory of the steps goes with the last long line (a step's rows are some
      // 16 bytes a byte); what a short line's rows need is kept.
      if (--unfinished_ == 0 && scratch_.capacity() > 1024) std::vector<Row>().swap(scratch_);
    } else {
      line.next = next;
      line.nextAfterSpace = !scratch_.empty() && scratch_.back().end != next;
    }
    const uint32_t rows = countOf(line);
    const int64_t delta = static_cast<int64_t>(rows) - line.rows;
    line.rows = rows;
    const size_t b = blockOf(line.begin);
    // A block estimated whole counts its lines again once it is wrapped.
    if (!blocks_[b].stale) {
      blocks_[b].rows = static_cast<uint32_t>(blocks_[b].rows + delta);
      tree_.add(b, delta);
    }
    if (line.begin == lastLineBegin_) lastLineRows_ = rows;
    forgetLaid(b);
    // Steps of a few milliseconds: the budget follows what the last step cost.
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    const double wanted = 0.004;
    if (took > 0) {
      double scaled = static_cast<double>(budget_) * std::clamp(wanted / took, 0.25, 4.0);
      // At most 256 KiB a step: what a step holds while it works is some 18 bytes a byte.
      budget_ = static_cast<size_t>(std::clamp(scaled, 512.0, 256.0 * 1024));
    }
    if (Clock::now() >= deadline) break;
  }
  return unfinished_ > 0;
}

void LogText::forgetLaid(size_t block) const {
  std::erase_if(laid_, [block](const Laid& l) { return l.block == block; });
}

const LogText::Laid& LogText::laid(size_t block) const {
  for (const Laid& l : laid_) {
    if (l.block == block) return l;
  }
  if (laid_.size() >= 8) laid_.erase(laid_.begin());
  Laid& l = laid_.emplace_back();
  l.block = block;
  const Block& b = blocks_[block];
  size_t begin = b.begin;
  uint32_t firstRow = 0;
  for (uint32_t i = 0; i < b.lines; ++i) {
    LaidLine line;
    line.firstRow = firstRow;
    line.begin = begin;
    if ((b.longs & bit(i)) != 0) {
      const LongLine* record = longLine(begin);
      assert(record != nullptr);
      line.end = record->end;
      line.kind = record->kind;
      line.rowsAt = kLong;
      firstRow += record->rows;
    } else {
      line.end = lineEndFrom(begin);
      line.rowsAt = static_cast<uint32_t>(l.rows.size());
      const bool exact = (b.estimated & bit(i)) == 0;
      if (begin == line.end) {
        l.rows.push_back({begin, line.end});
      } else {
        // An estimated line is not drawn: what drawing needs of it waits till it is exact.
        if (exact) line.kind = wrapper_->kindOf(text_, begin, line.end);
        wrapper_->wrap(text_, begin, line.end, wrapWidth_, exact, l.rows);
      }
      firstRow += static_cast<uint32_t>(l.rows.size() - line.rowsAt);
    }
    l.lines.push_back(line);
    begin = line.end + 1;
  }
  assert(firstRow == b.rows);
  return l;
}

int64_t LogText::exactLine(size_t b, uint32_t line, size_t begin, size_t end, uint32_t rows) {
  bool exact = true;
  const uint32_t exactRows = wrapLineRows(begin, end, true, &exact);
  const int64_t delta = static_cast<int64_t>(exactRows) - rows;
  blocks_[b].rows = static_cast<uint32_t>(blocks_[b].rows + delta);
  blocks_[b].estimated &= ~bit(line);
  tree_.add(b, delta);
  if (b + 1 == blocks_.size() && line + 1 == blocks_[b].lines) lastLineRows_ = exactRows;
  return delta;
}

int64_t LogText::makeExact(uint64_t first, uint64_t last, int64_t* above) {
  if (above != nullptr) *above = 0;
  if (wrapper_ == nullptr || first >= last) return 0;
  int64_t gained = 0;
  int64_t gainedAbove = 0;
  // Whether a line of the range was exact already: what comes before it gains above it.
  bool shown = false;
  uint64_t start = 0;
  size_t b = tree_.find(first, &start);
  for (; b < blocks_.size() && start < last; ++b) {
    if (blocks_[b].stale) {
      const int64_t delta = settleBlock(b);
      gained += delta;
      if (!shown) gainedAbove += delta;
      last = static_cast<uint64_t>(
          std::max<int64_t>(static_cast<int64_t>(last) + delta, static_cast<int64_t>(start) + 1));
    }
    if (blocks_[b].estimated == 0) {
      shown = true;
      start += blocks_[b].rows;
      continue;
    }
    // What is needed of the block's layout, copied: changing the block forgets it.
    std::vector<LaidLine> lines = laid(b).lines;
    const uint32_t blockRows = blocks_[b].rows;
    uint64_t pos = start;
    bool changed = false;
    for (uint32_t i = 0; i < blocks_[b].lines && pos < last; ++i) {
      uint32_t rows =
          (i + 1 < lines.size() ? lines[i + 1].firstRow : blockRows) - lines[i].firstRow;
      if (pos + rows > first) {
        if ((blocks_[b].estimated & bit(i)) != 0) {
          const int64_t delta = exactLine(b, i, lines[i].begin, lines[i].end, rows);
          gained += delta;
          if (!shown) gainedAbove += delta;
          last = static_cast<uint64_t>(static_cast<int64_t>(last) + delta);
          rows = static_cast<uint32_t>(rows + delta);
          changed = true;
        } else {
          shown = true;
        }
      }
      pos += rows;
    }
    if (changed) forgetLaid(b);
    start += blocks_[b].rows;
  }
  if (above != nullptr) *above = shown ? gainedAbove : 0;
  return gained;
}

LogText::RowView LogText::longRow(const LongLine& line, uint32_t r) const {
  RowView view;
  view.lineBegin = line.begin;
  view.lineEnd = line.end;
  view.kind = line.kind;
  const size_t found = line.starts.size();
  if (r >= found) {
    view.pending = true;
    view.row = {line.next, line.next};
    return view;
  }
  view.row.begin = line.begin + (line.starts[r] & ~kAfterSpace);
  if (r + 1 < found) {
    size_t next = line.begin + (line.starts[r + 1] & ~kAfterSpace);
    view.row.end =
        (line.starts[r + 1] & kAfterSpace) != 0 ? next - lengthBefore(text_, next) : next;
  } else if (line.done) {
    view.row.end = line.lastEnd;
  } else {
    view.row.end = line.nextAfterSpace ? line.next - lengthBefore(text_, line.next) : line.next;
  }
  return view;
}

void LogText::forEachRow(uint64_t first, uint64_t last,
                         const std::function<void(const RowView&)>& visit) const {
  if (wrapper_ == nullptr || first >= last) return;
  uint64_t start = 0;
  for (size_t b = tree_.find(first, &start); b < blocks_.size() && start < last; ++b) {
    if (blocks_[b].stale) {
      // Rows not wrapped yet at this width: where they are is not known.
      for (uint64_t r = first > start ? first - start : 0; r < blocks_[b].rows && start + r < last;
           ++r) {
        RowView view;
        view.index = start + r;
        view.pending = true;
        view.row = {blocks_[b].begin, blocks_[b].begin};
        visit(view);
      }
      start += blocks_[b].rows;
      continue;
    }
    const Laid& l = laid(b);
    const uint32_t blockRows = blocks_[b].rows;
    size_t line = 0;
    for (uint64_t r = first > start ? first - start : 0; r < blockRows && start + r < last; ++r) {
      while (line + 1 < l.lines.size() && l.lines[line + 1].firstRow <= r) ++line;
      const LaidLine& ll = l.lines[line];
      const auto inLine = static_cast<uint32_t>(r - ll.firstRow);
      RowView view;
      if (ll.rowsAt == kLong) {
        view = longRow(*longLine(ll.begin), inLine);
      } else {
        view.row = l.rows[ll.rowsAt + inLine];
        view.lineBegin = ll.begin;
        view.lineEnd = ll.end;
        view.kind = ll.kind;
        view.pending = (blocks_[b].estimated & bit(static_cast<uint32_t>(line))) != 0;
      }
      view.index = start + r;
      visit(view);
    }
    start += blocks_[b].rows;
  }
}

uint64_t LogText::rowOfByte(size_t byte) {
  if (wrapper_ == nullptr || blocks_.empty()) return 0;
  const size_t b = blockOf(std::min(byte, text_.size()));
  settleBlock(b);
  size_t line = 0;
  {
    const Laid& l = laid(b);
    while (line + 1 < l.lines.size() && l.lines[line + 1].begin <= byte) ++line;
    if ((blocks_[b].estimated & bit(static_cast<uint32_t>(line))) != 0) {
      const LaidLine& ll = l.lines[line];
      const uint32_t rows =
          (line + 1 < l.lines.size() ? l.lines[line + 1].firstRow : blocks_[b].rows) - ll.firstRow;
      exactLine(b, static_cast<uint32_t>(line), ll.begin, ll.end, rows);
      forgetLaid(b);
    }
  }
  const Laid& l = laid(b);
  const LaidLine& ll = l.lines[line];
  uint64_t r = 0;
  if (ll.rowsAt == kLong) {
    const LongLine& record = *longLine(ll.begin);
    const auto offset = static_cast<uint32_t>(byte - ll.begin);
    auto it = std::upper_bound(record.starts.begin(), record.starts.end(), offset,
                               [](uint32_t o, uint32_t s) { return o < (s & ~kAfterSpace); });
    r = it == record.starts.begin() ? 0 : static_cast<uint64_t>(it - record.starts.begin()) - 1;
  } else {
    const uint32_t count =
        (line + 1 < l.lines.size() ? l.lines[line + 1].firstRow : blocks_[b].rows) - ll.firstRow;
    for (uint32_t k = 1; k < count && l.rows[ll.rowsAt + k].begin <= byte; ++k) r = k;
  }
  return tree_.before(b) + ll.firstRow + r;
}

Row LogText::row(uint64_t index) const {
  Row found;
  forEachRow(index, index + 1, [&](const RowView& r) { found = r.row; });
  return found;
}

}  // namespace toolkit
