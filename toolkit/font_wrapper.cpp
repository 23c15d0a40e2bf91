/*
 * Breaks lines of text into rows and later draws those rows, by one of two routes. glyphs_.learn
 * tells whether a line is plain: if so, it is wrapped with the measured advances and drawn from
 * glyphs_ directly. Other lines go through ShapedLine, and the rows that come of it are kept in
 * exact_. Drawing asks learn about the whole line again, so that a row takes the route its line
 * calls for.
 */
#include "toolkit/font_wrapper.h"

#include <QFontMetrics>
#include <QPainter>

#include "toolkit/fonts.h"
#include "toolkit/shaped_line.h"

namespace toolkit {

namespace {

// Shaped lines kept wrapped; past this many the store starts again.
constexpr size_t kExactLines = 4096;

}  // namespace

FontWrapper::FontWrapper()
    : font_(textFont()),
      emoji_(emojiFont()),
      rowHeight_(QFontMetrics(font_).height()),
      ascent_(static_cast<float>(QFontMetrics(font_).ascent())),
      glyphs_(font_, emoji_) {}

// Appends the rows to those already in rows. False means that the line needs shaping but was
// wrapped by plain advances because exact was not set, so its rows are provisional.
bool FontWrapper::wrap(std::string_view text, size_t begin, size_t end, float wrapWidth, bool exact,
                       std::vector<Row>& rows) const {
  bool plain = glyphs_.learn(text, begin, end);
  if (plain || !exact) {
    wrapLine(text, begin, end, wrapWidth, glyphs_.measure(), rows);
    return plain;
  }
  // Lines are kept by where they begin; another end or width under the same beginning is wrapped
  // anew and replaces the old rows.
  auto found = exact_.find(begin);
  if (found != exact_.end() && found->second.end == end && found->second.width == wrapWidth) {
    rows.insert(rows.end(), found->second.rows.begin(), found->second.rows.end());
    return true;
  }
  ShapedLine line(text, begin, end, lineDirection(text, begin, end), font_, emoji_);
  // Wrapped into a vector of its own because rows may already hold other lines, which must not be
  // kept with this one.
  std::vector<Row> own;
  wrapClusters(
      text, begin, line.clusterEnds(), wrapWidth,
      [&line](size_t a, size_t b) { return line.rowWidth(a, b); }, own);
  rows.insert(rows.end(), own.begin(), own.end());
  if (exact_.size() >= kExactLines) exact_.clear();
  exact_[begin] = Exact{end, wrapWidth, std::move(own)};
  return true;
}

void FontWrapper::drawRow(QPainter& painter, QPointF topLeft, std::string_view text,
                          const LogText::RowView& row) const {
  if (row.row.begin == row.row.end) return;
  // Asked of the whole line, not the row: a row of plain characters may belong to a line that had
  // to be shaped.
  if (glyphs_.learn(text, row.lineBegin, row.lineEnd)) {
    for (const QGlyphRun& run : glyphs_.glyphRuns(text, row.row.begin, row.row.end))
      painter.drawGlyphRun(topLeft + QPointF(0, ascent_), run);
    return;
  }
  auto layout = layoutShapedRow(text, row);
  if (layout->lineCount() == 0) return;
  // On the baseline of the plain rows, whatever the fonts of this one.
  QTextLine line = layout->lineAt(0);
  // With ascent_ 12 and a line ascent of 15, the line starts 3 above the row's top and its
  // baseline still falls at 12.
  line.draw(&painter, topLeft + QPointF(0, ascent_ - line.ascent()));
}

QList<QGlyphRun> FontWrapper::glyphRuns(std::string_view text, const LogText::RowView& row) const {
  if (row.row.begin == row.row.end) return {};
  if (glyphs_.learn(text, row.lineBegin, row.lineEnd))
    return glyphs_.glyphRuns(text, row.row.begin, row.row.end);
  return layoutShapedRow(text, row)->glyphRuns();
}

std::unique_ptr<QTextLayout> FontWrapper::layoutShapedRow(std::string_view text,
                                                          const LogText::RowView& row) const {
  // Only the row is shaped, but the direction comes from the whole line, since the row's own
  // characters could suggest another.
  ShapedLine shaped(text, row.row.begin, row.row.end,
                    lineDirection(text, row.lineBegin, row.lineEnd), font_, emoji_);
  return shaped.layoutRow(row.row.begin, row.row.end);
}

}  // namespace toolkit
