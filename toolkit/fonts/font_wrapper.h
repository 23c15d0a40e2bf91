#pragma once

// The log's lines in the real fonts: a line of plain characters is measured and drawn from
// the glyph cache's advances, exactly and cheaply; any other line is shaped by Qt. Shaping
// costs tens to hundreds of microseconds a line, so until such a line is asked for exactly
// (it comes into view) its rows are estimated from the advances of its characters.

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPointF>
#include <QTextLayout>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolkit/fonts/emoji_clusters.h"
#include "toolkit/fonts/glyph_cache.h"
#include "toolkit/text/line_wrapper.h"
#include "toolkit/text/log_text.h"

class QPainter;

namespace toolkit {

class FontWrapper : public LineWrapper {
 public:
  FontWrapper();

  bool wrap(std::string_view text, size_t begin, size_t end, float wrapWidth, bool exact,
            std::vector<Row>& rows) const override;

  int rowHeight() const { return rowHeight_; }
  // Forgets the lines wrapped and the rows drawn so far (the text was replaced).
  void forget() {
    exact_.clear();
    drawn_.clear();
  }
  const QFont& font() const { return font_; }

  // Draws one row of the log with its top left corner at topLeft.
  void drawRow(QPainter& painter, QPointF topLeft, std::string_view text,
               const LogText::RowView& row) const;
  // The glyphs that drawRow draws, each in the font it is drawn from, with the baseline at 0.
  QList<QGlyphRun> glyphRuns(std::string_view text, const LogText::RowView& row) const;

 private:
  struct Exact {
    size_t end = 0;
    float width = 0;
    std::vector<Row> rows;
  };

  QFont font_;
  QFont emoji_;
  int rowHeight_;
  float ascent_;
  mutable GlyphCache glyphs_;
  mutable EmojiClusters emojiClusters_;
  // Shaped lines wrapped exactly, by where they begin: laying the log out again for the rows
  // in view asks for them often.
  mutable std::unordered_map<size_t, Exact> exact_;
  // The glyphs of shaped rows drawn lately, by where they begin, placed on the plain rows'
  // baseline: a view drawn again shapes nothing.
  struct Drawn {
    size_t end = 0;
    QList<QGlyphRun> runs;
  };
  const QList<QGlyphRun>& shapedRowGlyphs(std::string_view text, const LogText::RowView& row) const;
  const QList<QGlyphRun>& keepDrawn(const Row& row, QList<QGlyphRun> runs) const;
  mutable std::unordered_map<size_t, Drawn> drawn_;
};

}  // namespace toolkit
