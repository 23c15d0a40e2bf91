#pragma once

// A text that only grows and its rows at one wrap width. Appending re-wraps only the lines
// the new piece touched (the last line of the old text and the new ones), so an append costs
// time in proportion to the piece, not to the whole text; a new width re-wraps everything.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/text_measure.h"
#include "toolkit/wrap.h"

namespace toolkit {

class WrappedText {
 public:
  const std::string& text() const { return text_; }
  void setText(std::string text);
  void append(std::string_view piece);

  // Rows are kept only once both a measure and a width are known; until then they are empty.
  void setLayout(const TextMeasure* measure, float wrapWidth);
  bool wrapped() const { return measure_ != nullptr; }

  size_t rowCount() const { return rows_.size(); }
  const Row& row(size_t i) const { return rows_[i]; }
  std::string_view rowText(size_t i) const {
    return std::string_view(text_).substr(rows_[i].begin, rows_[i].end - rows_[i].begin);
  }
  const std::vector<Row>& rows() const { return rows_; }

 private:
  void rewrapFrom(size_t lineBegin);

  std::string text_;
  std::vector<Row> rows_;
  size_t lastLineBegin_ = 0;     // offset just after the last "\n", or 0
  size_t lastLineFirstRow_ = 0;  // index of the first row of that line
  const TextMeasure* measure_ = nullptr;
  float wrapWidth_ = 0;
};

}  // namespace toolkit
