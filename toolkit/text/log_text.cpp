#include "toolkit/text/log_text.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace toolkit {

namespace {

uint64_t bit(uint32_t line) { return uint64_t{1} << line; }

}  // namespace

LogText::LogText() { setText({}); }

size_t LogText::lineCount() const { return lines_; }

size_t LogText::lineEndFrom(size_t begin) const {
  size_t nl = text_.find('\n', begin);
  return nl == std::string::npos ? text_.size() : nl;
}

void LogText::setText(std::string text) {
  text_ = std::move(text);
  blocks_.assign(1, Block{0, 1, 0, 0});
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
    blocks_.push_back(Block{begin, 1, 0, 0});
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

void LogText::rewrapAll() {
  laid_.clear();
  tree_.clear();
  lastLineRows_ = 0;
  for (Block& block : blocks_) {
    block.rows = 0;
    block.estimated = 0;
    if (wrapper_ != nullptr) {
      size_t begin = block.begin;
      for (uint32_t i = 0; i < block.lines; ++i) {
        size_t end = lineEndFrom(begin);
        bool exact = true;
        uint32_t rows = wrapLineRows(begin, end, false, &exact);
        block.rows += rows;
        if (!exact) block.estimated |= bit(i);
        lastLineRows_ = rows;
        begin = end + 1;
      }
    }
    tree_.push(block.rows);
  }
}

void LogText::setLayout(const LineWrapper* wrapper, float wrapWidth) {
  if (wrapper == wrapper_ && wrapWidth == wrapWidth_) return;
  wrapper_ = wrapper;
  wrapWidth_ = wrapWidth;
  rewrapAll();
}

void LogText::append(std::string_view piece) {
  if (piece.empty()) return;
  size_t searchFrom = text_.size();
  text_.append(piece);
  // Only the old last line can change: every line before it ends at a "\n" that stays put.
  size_t b = blocks_.size() - 1;
  blocks_[b].rows -= lastLineRows_;
  blocks_[b].estimated &= ~bit(blocks_[b].lines - 1);
  tree_.add(b, -static_cast<int64_t>(lastLineRows_));
  forgetLaid(b);
  size_t lineBegin = lastLineBegin_;
  while (true) {
    size_t nl = text_.find('\n', searchFrom);
    size_t lineEnd = nl == std::string::npos ? text_.size() : nl;
    uint32_t rows = 0;
    if (wrapper_ != nullptr) {
      bool exact = true;
      rows = wrapLineRows(lineBegin, lineEnd, false, &exact);
      Block& block = blocks_.back();
      block.rows += rows;
      if (!exact) block.estimated |= bit(block.lines - 1);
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
  for (uint32_t i = 0; i < b.lines; ++i) {
    size_t end = lineEndFrom(begin);
    l.firstRow.push_back(static_cast<uint32_t>(l.rows.size()));
    l.lineEnds.push_back(end);
    if (begin == end) {
      l.rows.push_back({begin, end});
    } else {
      wrapper_->wrap(text_, begin, end, wrapWidth_, (b.estimated & bit(i)) == 0, l.rows);
    }
    begin = end + 1;
  }
  assert(l.rows.size() == b.rows);
  return l;
}

int64_t LogText::makeExact(uint64_t first, uint64_t last) {
  if (wrapper_ == nullptr || first >= last) return 0;
  int64_t gained = 0;
  uint64_t start = 0;
  size_t b = tree_.find(first, &start);
  for (; b < blocks_.size() && start < last; ++b) {
    if (blocks_[b].estimated == 0) {
      start += blocks_[b].rows;
      continue;
    }
    // What is needed of the block's layout, copied: changing the block forgets it.
    std::vector<uint32_t> firstRow = laid(b).firstRow;
    std::vector<size_t> lineEnds = laid(b).lineEnds;
    const uint32_t blockRows = blocks_[b].rows;
    uint64_t pos = start;
    size_t lineBegin = blocks_[b].begin;
    bool changed = false;
    for (uint32_t i = 0; i < blocks_[b].lines && pos < last; ++i) {
      uint32_t rows = (i + 1 < firstRow.size() ? firstRow[i + 1] : blockRows) - firstRow[i];
      if ((blocks_[b].estimated & bit(i)) != 0 && pos + rows > first) {
        bool exact = true;
        uint32_t exactRows = wrapLineRows(lineBegin, lineEnds[i], true, &exact);
        int64_t delta = static_cast<int64_t>(exactRows) - rows;
        blocks_[b].rows = static_cast<uint32_t>(blocks_[b].rows + delta);
        blocks_[b].estimated &= ~bit(i);
        tree_.add(b, delta);
        if (b + 1 == blocks_.size() && i + 1 == blocks_[b].lines) lastLineRows_ = exactRows;
        gained += delta;
        last = static_cast<uint64_t>(static_cast<int64_t>(last) + delta);
        rows = exactRows;
        changed = true;
      }
      pos += rows;
      lineBegin = lineEnds[i] + 1;
    }
    if (changed) forgetLaid(b);
    start += blocks_[b].rows;
  }
  return gained;
}

void LogText::forEachRow(uint64_t first, uint64_t last,
                         const std::function<void(const RowView&)>& visit) const {
  if (wrapper_ == nullptr || first >= last) return;
  uint64_t start = 0;
  for (size_t b = tree_.find(first, &start); b < blocks_.size() && start < last; ++b) {
    const Laid& l = laid(b);
    size_t line = 0;
    for (size_t r = first > start ? first - start : 0; r < l.rows.size() && start + r < last; ++r) {
      while (line + 1 < l.firstRow.size() && l.firstRow[line + 1] <= r) ++line;
      size_t lineBegin = line == 0 ? blocks_[b].begin : l.lineEnds[line - 1] + 1;
      visit(RowView{start + r, l.rows[r], lineBegin, l.lineEnds[line]});
    }
    start += blocks_[b].rows;
  }
}

Row LogText::row(uint64_t index) const {
  uint64_t start = 0;
  size_t b = tree_.find(index, &start);
  return laid(b).rows[index - start];
}

}  // namespace toolkit
