#include "toolkit/fonts/font_wrapper.h"

#include <QFontMetrics>
#include <QPainter>

#include "toolkit/fonts/fonts.h"
#include "toolkit/fonts/shaped_line.h"

namespace toolkit {

namespace {

// Shaped lines kept wrapped, and shaped rows kept drawn; past this many a store starts again.
constexpr size_t kExactLines = 4096;
constexpr size_t kDrawnRows = 1024;

}  // namespace

FontWrapper::FontWrapper()
    : font_(textFont()),
      emoji_(emojiFont()),
      rowHeight_(QFontMetrics(font_).height()),
      ascent_(static_cast<float>(QFontMetrics(font_).ascent())),
      glyphs_(font_, emoji_),
      emojiClusters_(font_, emoji_) {}

bool FontWrapper::wrap(std::string_view text, size_t begin, size_t end, float wrapWidth, bool exact,
                       std::vector<Row>& rows) const {
  const GlyphCache::Learnt learnt = glyphs_.learn(text, begin, end);
  const bool plain = learnt.plain;
  // A line that fits, and most do, is one row: its rows need not be looked for.
  if ((plain || !exact) && learnt.width <= wrapWidth) {
    rows.push_back({begin, end});
    return plain;
  }
  if (plain || !exact) {
    wrapLine(text, begin, end, wrapWidth, glyphs_.measure(), rows);
    return plain;
  }
  auto found = exact_.find(begin);
  if (found != exact_.end() && found->second.end == end && found->second.width == wrapWidth) {
    rows.insert(rows.end(), found->second.rows.begin(), found->second.rows.end());
    return true;
  }
  ShapedLine line(text, begin, end, lineDirection(text, begin, end), font_, emojiClusters_);
  std::vector<Row> own;
  wrapClusters(
      text, begin, line.clusterEnds(), wrapWidth,
      [&line](size_t a, size_t b) { return line.rowWidth(a, b); }, own);
  rows.insert(rows.end(), own.begin(), own.end());
  // The rows were laid out to be measured; their glyphs are what drawing them needs.
  for (const Row& r : own) keepDrawn(r, line.rowGlyphs(r.begin, r.end));
  if (exact_.size() >= kExactLines) exact_.clear();
  exact_[begin] = Exact{end, wrapWidth, std::move(own)};
  return true;
}

void FontWrapper::drawRow(QPainter& painter, QPointF topLeft, std::string_view text,
                          const LogText::RowView& row) const {
  if (row.row.begin == row.row.end) return;
  const QPointF baseline = topLeft + QPointF(0, ascent_);
  if (glyphs_.learn(text, row.lineBegin, row.lineEnd).plain) {
    for (const QGlyphRun& run : glyphs_.glyphRuns(text, row.row.begin, row.row.end))
      painter.drawGlyphRun(baseline, run);
    return;
  }
  for (const QGlyphRun& run : shapedRowGlyphs(text, row)) painter.drawGlyphRun(baseline, run);
}

QList<QGlyphRun> FontWrapper::glyphRuns(std::string_view text, const LogText::RowView& row) const {
  if (row.row.begin == row.row.end) return {};
  if (glyphs_.learn(text, row.lineBegin, row.lineEnd).plain)
    return glyphs_.glyphRuns(text, row.row.begin, row.row.end);
  return shapedRowGlyphs(text, row);
}

const QList<QGlyphRun>& FontWrapper::shapedRowGlyphs(std::string_view text,
                                                     const LogText::RowView& row) const {
  auto found = drawn_.find(row.row.begin);
  if (found != drawn_.end() && found->second.end == row.row.end) return found->second.runs;
  ShapedLine shaped(text, row.row.begin, row.row.end,
                    lineDirection(text, row.lineBegin, row.lineEnd), font_, emojiClusters_);
  return keepDrawn(row.row, shaped.rowGlyphs(row.row.begin, row.row.end));
}

const QList<QGlyphRun>& FontWrapper::keepDrawn(const Row& row, QList<QGlyphRun> runs) const {
  if (drawn_.size() >= kDrawnRows) drawn_.clear();
  Drawn& d = drawn_[row.begin];
  d.end = row.end;
  d.runs = std::move(runs);
  return d.runs;
}

}  // namespace toolkit
