#pragma once

// Text that needs shaping (right-to-left and complex scripts, marks, emoji sequences), laid
// out by Qt: its grapheme clusters, and any run of whole clusters laid out alone, as one row
// is drawn, in the direction of the line it belongs to. Clusters drawn as emoji take the
// colour emoji font; most are laid out as a placeholder and drawn from the emoji cluster
// store (emoji_clusters.h), which measured them once. A shaped line is wrapped from its clusters'
// advances as Qt shapes them together, in chunks of many rows each laid out once, and each row
// is then laid out alone as it is drawn, with the controls that keep its bidi context and
// joiners where a word is cut.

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

// When the characters either side of text[at] join (Arabic and the other cursive scripts: the
// one before joins what follows, the one after what precedes, marks between them left out),
// looked for within [begin, end): the letter after the cut; else 0. A row or a chunk cut there
// is laid out with a zero-width joiner at the cut, so that its letters take the forms they
// have in the line.
char32_t joinedAt(std::string_view text, size_t at, size_t begin, size_t end);

// What leads in a row or a chunk that begins with a letter joined to the one before: a
// zero-width joiner, after a mark of the letter's direction where that is needed. Qt lays a
// joiner out in the font of what stands before it, and shapes it with the letter only when
// that is the letter's font; which lead does is found once a letter.
class JoinLeads {
 public:
  explicit JoinLeads(const QFont& font) : font_(font) {}
  const QString& before(char32_t letter);

 private:
  QFont font_;
  std::unordered_map<char32_t, QString> leads_;
};

// The exact rows of the line text[begin, end), laid out in direction, from from (where a row
// starts) on: appends rows covering about budget bytes and returns where the next row starts,
// or end once the last row is appended. The line is shaped in chunks of many rows, each in one
// layout, and the rows are broken from the advances of its clusters as shaped there.
size_t wrapShaped(std::string_view text, size_t end, size_t from, size_t budget, double wrapWidth,
                  Qt::LayoutDirection direction, const QFont& font, EmojiClusters& emoji,
                  JoinLeads& joins, std::vector<Row>& rows);

class ShapedLine {
 public:
  // lead and trail: controls laid out before and after the text, drawn as nothing
  // (BidiContext).
  // With paragraphs false, the ends of paragraphs are laid out as white space only: enough to
  // measure (wrapUnits), not to draw.
  ShapedLine(std::string_view text, size_t begin, size_t end, Qt::LayoutDirection direction,
             const QFont& font, EmojiClusters& emoji, QString lead = {}, QString trail = {},
             bool paragraphs = true);

  // The byte offset at which each grapheme cluster ends, ascending; the last is the end.
  const std::vector<size_t>& clusterEnds() const { return clusterEnds_; }

  // The clusters as units of wrapping, each with its advance as shaped among the others (in
  // one layout, so joined letters have their joined widths); clusters that Qt shapes into one
  // glyph (a ligature) are one unit.
  // A text of no white space, placeholders or long clusters is cut only where a row ends: there
  // the units are the runs of clusters that fill each row, as Qt lays out as many as fit, given
  // the width the row being filled already holds (rowUsed, with rowStarted; the rows from
  // wrapWidth on), and the cluster that does not fit.
  std::vector<WrapUnit> wrapUnits(std::string_view text, EmojiClusters& emoji, double wrapWidth,
                                  double rowUsed, bool rowStarted) const;

  // The run of clusters text[begin, end) laid out alone on one line at x = 0.
  std::unique_ptr<QTextLayout> layoutRow(size_t begin, size_t end) const;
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
  // The clusters' units with an advance each, from a layout line for each cluster.
  std::vector<WrapUnit> clusterUnits(std::string_view text, EmojiClusters& emoji) const;
  std::unique_ptr<QTextLayout> measuringLayout() const;
  std::unique_ptr<QTextLayout> layOut(int from, int to,
                                      const std::vector<const Placeholder*>& placeholders,
                                      const std::vector<double>& spaces) const;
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
