#pragma once

// What the log asks of a font to lay its lines out: the rows of one line at a width. A
// wrapper may estimate the rows of a line that is dear to measure, as long as it says so; the
// log asks again, for the exact rows, once the line comes into view. A long line is wrapped
// in slices (wrapFrom), each from a row start on, so that no slice costs more than its bytes.

#include <cstddef>
#include <cstdint>
#include <functional>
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

  // What drawing the line text[begin, end) needs to know of it, in one number (the way the
  // wrapper draws it): found once, kept by the log and handed back with each row.
  virtual uint8_t kindOf(std::string_view /*text*/, size_t /*begin*/, size_t /*end*/) const {
    return 0;
  }

  // The exact rows of the line text[begin, end) of that kind from from (where a row starts)
  // on, appended to rows, covering about budget bytes (more when one row takes more). Returns
  // where the row after the last appended starts, or end once the line's last row is
  // appended. By default, rows of the line cut short: all but the last are the line's own.
  virtual size_t wrapFrom(std::string_view text, size_t begin, size_t end, size_t from,
                          size_t budget, float wrapWidth, uint8_t kind,
                          std::vector<Row>& rows) const;

 protected:
  // What wrapFrom does with wrapSlice, which appends the rows of text[from, cut) to its rows:
  // wraps a slice of about budget bytes (never less than 64, never ending inside a character)
  // and keeps all its rows but the last, which may end only because the slice does; a slice
  // that gives fewer than two rows is doubled and wrapped again.
  static size_t wrapInSlices(
      std::string_view text, size_t end, size_t from, size_t budget, std::vector<Row>& rows,
      const std::function<void(size_t from, size_t cut, std::vector<Row>& rows)>& wrapSlice);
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
