#pragma once

// Word wrapping of label text into rows no wider than the wrap width. Pure functions over a
// text measure, so the rules can be checked with a fixed-advance measure.

#include <cstddef>
#include <string_view>
#include <vector>

#include "toolkit/text/text_measure.h"

namespace toolkit {

// One row as byte offsets into the whole text, end excluded. A row never holds "\n", nor the
// one white-space character at which the line was broken after it.
struct Row {
  size_t begin = 0;
  size_t end = 0;
  bool operator==(const Row&) const = default;
};

// Unicode white space (White_Space property), where a row may break.
bool isWrapSpace(char32_t c);

// Whether text[begin, end) is one white-space character alone: a unit at which a row may break.
bool isWrapSpaceUnit(std::string_view text, size_t begin, size_t end);

// Appends the rows of the line text[begin, end), which holds no "\n", to rows: an empty line
// is one empty row; a line is broken at the last white space at or before the first
// character that does not fit, and a word with no such white space is broken where it
// stops fitting.
void wrapLine(std::string_view text, size_t begin, size_t end, float wrapWidth,
              const TextMeasure& measure, std::vector<Row>& rows);

// The same rule for a line cut into units that are never split (grapheme clusters), each of a
// width of its own: unit k is text[k == 0 ? begin : units[k - 1].end, units[k].end), and a unit
// is white space when it is one white-space character alone. Widths are added per row, in
// double, so no line is too long to measure. A row never holds part of a unit, and is never
// wider than wrapWidth unless it is one unit alone. An empty line (no units) is one empty row.
struct WrapUnit {
  size_t end = 0;
  double advance = 0;
  bool space = false;
};
void wrapUnits(size_t begin, const std::vector<WrapUnit>& units, double wrapWidth,
               std::vector<Row>& rows);

// Every row of text: the text is cut into lines at each "\n" (the part after the last one is
// a line too), and each line is wrapped on its own.
std::vector<Row> wrapText(std::string_view text, float wrapWidth, const TextMeasure& measure);

}  // namespace toolkit
