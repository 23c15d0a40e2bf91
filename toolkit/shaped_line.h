#pragma once

// Text that needs shaping (right-to-left and complex scripts, marks, emoji sequences), laid
// out by Qt: its grapheme clusters, and any run of whole clusters laid out alone, as one row
// is drawn, in the direction of the line it belongs to. Clusters drawn as emoji take the
// colour emoji font.

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QString>
#include <QTextLayout>
#include <cstddef>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace toolkit {

// The base direction of the line text[begin, end): that of its first strong character
// outside isolates, left to right when it has none.
Qt::LayoutDirection lineDirection(std::string_view text, size_t begin, size_t end);

class ShapedLine {
 public:
  ShapedLine(std::string_view text, size_t begin, size_t end, Qt::LayoutDirection direction,
             const QFont& font, const QFont& emoji);

  // The byte offset at which each grapheme cluster ends, ascending; the last is the end.
  const std::vector<size_t>& clusterEnds() const { return clusterEnds_; }

  // The run of clusters text[begin, end) laid out alone on one line at x = 0.
  std::unique_ptr<QTextLayout> layoutRow(size_t begin, size_t end) const;
  // Its width as drawn.
  double rowWidth(size_t begin, size_t end) const;
  // Its glyphs as drawn, with the baseline at 0 (from the layout rowWidth made, if any).
  QList<QGlyphRun> rowGlyphs(size_t begin, size_t end) const;

 private:
  int unitAt(size_t byte) const { return unitOfByte_[byte - begin_]; }

  size_t begin_;
  Qt::LayoutDirection direction_;
  const QFont& font_;
  const QFont& emoji_;
  QString text_;                 // as drawn: see the substitutions in the source
  std::vector<int> unitOfByte_;  // UTF-16 index of each byte that starts a character
  std::vector<size_t> clusterEnds_;
  std::vector<std::pair<int, int>> emojiUnits_;  // [start, end) in UTF-16 units
  // The rows laid out so far, by their bytes: measuring a row lays it out for drawing too.
  const QTextLayout& laidOut(size_t begin, size_t end) const;
  mutable std::unordered_map<uint64_t, std::unique_ptr<QTextLayout>> layouts_;
};

}  // namespace toolkit
