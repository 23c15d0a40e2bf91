#pragma once

// Word wrapping of label text into rows no wider than the wrap width. Pure functions over a
// text measure, so the rules can be checked with a fixed-advance measure.

#include <cstddef>
#include <functional>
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

// Appends the rows of the line text[begin, end), which holds no "\n", to rows: an empty line
// is one empty row; a line is broken at the last white space at or before the first
// character that does not fit, and a word with no such white space is broken where it
// stops fitting.
void wrapLine(std::string_view text, size_t begin, size_t end, float wrapWidth,
              const TextMeasure& measure, std::vector<Row>& rows);

// The width of text[begin, end) drawn as one row.
using RowWidth = std::function<double(size_t begin, size_t end)>;

// The same rule for a line whose characters are grapheme clusters and whose rows are measured
// whole, as they are drawn: shaping, kerning and joining make a row's width more than the sum
// of its characters'. clusterEnds holds the byte offset at which each cluster of the line
// text[begin, ...) ends, ascending; the last is the line's end (none for an empty line). A
// cluster is white space when it is one white-space character alone. A row never holds part
// of a cluster, and is never wider than wrapWidth unless it is one cluster alone.
void wrapClusters(std::string_view text, size_t begin, const std::vector<size_t>& clusterEnds,
                  double wrapWidth, const RowWidth& rowWidth, std::vector<Row>& rows);

// Every row of text: the text is cut into lines at each "\n" (the part after the last one is
// a line too), and each line is wrapped on its own.
std::vector<Row> wrapText(std::string_view text, float wrapWidth, const TextMeasure& measure);

}  // namespace toolkit
