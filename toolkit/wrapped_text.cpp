#include "toolkit/wrapped_text.h"

#include <utility>

namespace toolkit {

void WrappedText::setText(std::string text) {
  text_ = std::move(text);
  rows_.clear();
  lastLineFirstRow_ = 0;
  rewrapFrom(0);
}

void WrappedText::append(std::string_view piece) {
  if (piece.empty()) return;
  text_.append(piece);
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
