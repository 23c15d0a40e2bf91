#pragma once

// What Qt is given to lay out a run of the log's text, and its grapheme clusters: white space
// that Qt would take for a line or paragraph break or a tab stop becomes a space, a carriage
// return a zero-width space, embeddings and overrides the isolates of the same direction
// (the rule in toolkit/text/bidi_state.h), so that no text can make letters or digits read
// backwards, and hostile runs are bounded: at most kMaxMarks combining marks in a row are
// drawn (the rest stay in the text, not drawn), and a cluster of more than kMaxClusterUnits
// UTF-16 units is cut into pieces of at most that many, each a cluster of its own, so that no
// cluster is dear to shape or wider than a few characters.

#include <QString>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace toolkit {

inline constexpr int kMaxMarks = 8;
inline constexpr int kMaxClusterUnits = 32;

struct DrawnText {
  QString units;
  std::vector<size_t> byteOfUnit;   // the byte of the text each unit comes from, then the end
  std::vector<size_t> clusterEnds;  // where each cluster ends in the text, ascending
  std::vector<std::pair<int, int>> clusterUnits;  // [from, to) of each cluster in units
};

// Of text[begin, end), which starts and ends at cluster boundaries of its line. With
// paragraphs, a character that ends a paragraph (bidi class B) is followed by U+2029 and
// U+2068, drawn as nothing, so that a row laid out by Qt begins the next paragraph there:
// the isolates open end, and the rest is laid out in the direction of its first strong
// character (bidi_state.h).
DrawnText drawnText(std::string_view text, size_t begin, size_t end, bool paragraphs = false);

}  // namespace toolkit
