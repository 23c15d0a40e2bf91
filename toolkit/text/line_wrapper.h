#pragma once

// What the log asks of a font to lay its lines out: the rows of one line at a width. A
// wrapper may estimate the rows of a line that is dear to shape, as long as it says so; the
// log asks again, for the exact rows, once the line comes into view.

#include <cstddef>
#include <string_view>
#include <vector>

#include "toolkit/text/text_measure.h"
#include "toolkit/text/wrap.h"

namespace toolkit {

class LineWrapper {
 public:
  virtual ~LineWrapper() = default;

  // Appends the rows of the line text[begin, end), which holds no "\n", to rows. With exact
  // true they are the rows as they are drawn; with exact false they may be an estimate.
  // Returns whether they are exact. The same question always gets the same answer.
  virtual bool wrap(std::string_view text, size_t begin, size_t end, float wrapWidth, bool exact,
                    std::vector<Row>& rows) const = 0;
};

// Rows from the advances of a measure, every code point a character: always exact, since
// text measured this way is drawn this way.
class MeasureWrapper : public LineWrapper {
 public:
  explicit MeasureWrapper(const TextMeasure& measure) : measure_(measure) {}

  bool wrap(std::string_view text, size_t begin, size_t end, float wrapWidth, bool /*exact*/,
            std::vector<Row>& rows) const override {
    wrapLine(text, begin, end, wrapWidth, measure_, rows);
    return true;
  }

 private:
  const TextMeasure& measure_;
};

}  // namespace toolkit
