#pragma once

// Text that needs shaping (right-to-left and complex scripts, marks, emoji sequences), laid
// out by Qt: its grapheme clusters, and any run of whole clusters laid out alone, as one row
// is drawn, in the direction of the line it belongs to. Clusters drawn as emoji take the
// colour emoji font; most are laid out as a placeholder and drawn from the emoji cluster
// store (emoji_clusters.h), which measured them once.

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

#include "toolkit/fonts/drawn_text.h"
#include "toolkit/fonts/emoji_clusters.h"
#include "toolkit/text/wrap.h"

namespace toolkit {

// The base direction of the line text[begin, end): that of its first strong character
// outside isolates, left to right when it has none.
Qt::LayoutDirection lineDirection(std::string_view text, size_t begin, size_t end);

// The exact rows of the line text[begin, end), laid out in direction, from from (where a row
// starts) on, shaped in windows of a few rows: appends rows covering about budget bytes and
// returns where the next row starts, or end once the last row is appended.
size_t wrapShaped(std::string_view text, size_t end, size_t from, size_t budget, double wrapWidth,
                  Qt::LayoutDirection direction, const QFont& font, EmojiClusters& emoji,
                  std::vector<Row>& rows);

class ShapedLine {
 public:
  // lead and trail: controls laid out before and after the text, drawn as nothing
  // (BidiContext).
  ShapedLine(std::string_view text, size_t begin, size_t end, Qt::LayoutDirection direction,
             const QFont& font, EmojiClusters& emoji, QString lead = {}, QString trail = {});

  // The byte offset at which each grapheme cluster ends, ascending; the last is the end.
  const std::vector<size_t>& clusterEnds() const { return clusterEnds_; }

  // The first cluster that does not fit a row wrapWidth wide that starts with the first (as
  // Qt breaks the clusters laid out together); the count of clusters when all fit.
  size_t firstNotFitting(double wrapWidth) const;
  bool hasPlaceholders() const { return !placeholders_.empty(); }

  // The run of clusters text[begin, end) laid out alone on one line at x = 0.
  std::unique_ptr<QTextLayout> layoutRow(size_t begin, size_t end) const;
  // Its width as drawn.
  double rowWidth(size_t begin, size_t end) const;
  // Its glyphs as drawn, with the baseline at 0 (from the layout rowWidth made, if any).
  QList<QGlyphRun> rowGlyphs(size_t begin, size_t end) const;
  // In that run: the x of the cursor before the character at byte (or at end), and the byte
  // of the character under x.
  double xOf(size_t begin, size_t end, size_t byte) const;
  // The least and the greatest x of the edges of the characters of [from, to): where they are
  // drawn, whatever their direction.
  std::pair<double, double> spanX(size_t begin, size_t end, size_t from, size_t to) const;
  size_t byteAt(size_t begin, size_t end, double x) const;

 private:
  struct Placeholder;
  int unitAt(size_t byte) const { return unitOfByte_[byte - begin_]; }
  std::unique_ptr<QTextLayout> layOut(int from, int to,
                                      const std::vector<const Placeholder*>& placeholders,
                                      const std::vector<double>& spaces,
                                      double wrapWidth = 0) const;
  void layOutClusters(const DrawnText& drawn, std::string_view text, EmojiClusters& emoji);

  // An emoji cluster laid out as a placeholder: a space as wide as the cluster, between two
  // left-to-right marks where the cluster is itself left-to-right (a flag).
  struct Placeholder {
    int unit = 0;   // where it starts in text_
    int units = 1;  // 1 or 3
    EmojiClusters::Cluster cluster;
    int space() const { return unit + units / 2; }
  };

  int lead() const { return static_cast<int>(lead_.size()); }

  QString lead_;
  QString trail_;
  size_t begin_;
  Qt::LayoutDirection direction_;
  const QFont& font_;
  const QFont& emoji_;
  double spaceAdvance_;
  QString text_;                 // as laid out: see the substitutions in the source
  std::vector<int> unitOfByte_;  // index in text_ of each byte that starts a character
  std::vector<size_t> clusterEnds_;
  std::vector<std::pair<int, int>> emojiUnits_;  // [start, end) in text_, in the emoji font
  std::vector<Placeholder> placeholders_;        // in the order of the text
  // The rows laid out so far, by their bytes: measuring a row lays it out for drawing too.
  const QTextLayout& laidOut(size_t begin, size_t end) const;
  mutable std::unordered_map<uint64_t, std::unique_ptr<QTextLayout>> layouts_;
};

}  // namespace toolkit
