#include "toolkit/wrapped_text.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace toolkit {

namespace {

// Memory is asked of the kernel in this many bytes at a time once the text is this big.
constexpr size_t kPrefaultChunk = size_t{1} << 20;

// Has the kernel back the whole pages in [begin, end) at once, in one call instead of a fault for
// each page as the bytes are first written (a log of hundreds of MiB would otherwise take tens
// of thousands of faults, each far dearer than the copy it interrupts). Only advice: where the
// kernel cannot do it, the pages fault in as before.
void prefault(const char* begin, const char* end) {
  constexpr uintptr_t kPage = 4096;
  auto first = (reinterpret_cast<uintptr_t>(begin) + kPage - 1) & ~(kPage - 1);
  auto last = reinterpret_cast<uintptr_t>(end) & ~(kPage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

// Appends piece to text. A big text grows as appending would (doubling), but the pages of its
// buffer are prefaulted up to a chunk ahead of its end, so that the resident memory stays the
// text's bytes and a chunk or two.
void appendPrefaulted(std::string& text, std::string_view piece) {
  size_t needed = text.size() + piece.size();
  if (needed < kPrefaultChunk) {
    text.append(piece);
    return;
  }
  if (needed > text.capacity()) {
    std::string grown;
    grown.reserve(std::max(needed, 2 * text.capacity()));
    prefault(grown.data(), grown.data() + std::min(needed + kPrefaultChunk, grown.capacity()));
    grown.append(text);
    text.swap(grown);
  } else if (needed / kPrefaultChunk != text.size() / kPrefaultChunk) {
    // The end moves into a new chunk: the pages up to a chunk past the new end are made ready.
    prefault(text.data() + text.size(),
             text.data() + std::min(needed + kPrefaultChunk, text.capacity()));
  }
  text.append(piece);
}

}  // namespace

void WrappedText::setText(std::string text) {
  text_ = std::move(text);
  rows_.clear();
  lastLineFirstRow_ = 0;
  rewrapFrom(0);
}

void WrappedText::append(std::string_view piece) {
  if (piece.empty()) return;
  appendPrefaulted(text_, piece);
  // Only the old last line can change: every row before it ends at a "\n" that stays put.
  rows_.resize(lastLineFirstRow_);
  rewrapFrom(lastLineBegin_);
}

void WrappedText::setLayout(const TextMeasure* measure, float wrapWidth) {
  if (measure == measure_ && wrapWidth == wrapWidth_) return;
  measure_ = measure;
  wrapWidth_ = wrapWidth;
  rows_.clear();
  lastLineFirstRow_ = 0;
  rewrapFrom(0);
}

void WrappedText::rewrapFrom(size_t lineBegin) {
  std::string_view all(text_);
  while (true) {
    size_t nl = all.find('\n', lineBegin);
    if (nl == std::string_view::npos) break;
    if (measure_ != nullptr) wrapLine(all, lineBegin, nl, wrapWidth_, *measure_, rows_);
    lineBegin = nl + 1;
  }
  lastLineBegin_ = lineBegin;
  lastLineFirstRow_ = rows_.size();
  if (measure_ != nullptr) wrapLine(all, lineBegin, all.size(), wrapWidth_, *measure_, rows_);
}

}  // namespace toolkit
