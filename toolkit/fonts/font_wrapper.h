#pragma once

// The log's lines in the real fonts, each drawn one of three ways, its kind, found once per
// line: a line of plain characters is measured and drawn from the glyph cache's advances,
// exactly and cheaply; a line whose grapheme clusters never join, reorder or kern (marks,
// jamo, emoji and flags among left-to-right text) from each cluster laid out once
// (emoji_clusters.h), also exactly; any other line (right-to-left and complex scripts) is
// shaped by Qt, in chunks of many rows. Shaping costs tens to hundreds of microseconds a
// row, and even the glyph cache's look-ups cost what the line holds, while almost none of a
// long log's lines are ever in view: so until a line is asked for exactly (it comes into
// view) its rows are guessed from its bytes, nothing measured. Every glyph is drawn inside its
// row's band: what a pile of marks puts far above or below it is dropped, and the rest is
// clipped to the band.

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPointF>
#include <QTextLayout>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolkit/fonts/emoji_clusters.h"
#include "toolkit/fonts/emoji_images.h"
#include "toolkit/fonts/fonts.h"
#include "toolkit/fonts/glyph_cache.h"
#include "toolkit/fonts/shaped_line.h"
#include "toolkit/text/bidi_state.h"
#include "toolkit/text/line_wrapper.h"
#include "toolkit/text/log_text.h"

class QPainter;

namespace toolkit {

class FontWrapper : public LineWrapper {
 public:
  // The text font at size (the normal 14 units, or zoomed).
  explicit FontWrapper(float size = units::kTextSize);

  // The kinds of line, in the order of what they need.
  static constexpr uint8_t kPlain = 0;
  static constexpr uint8_t kClusters = 1;
  static constexpr uint8_t kShapedLeftToRight = 2;
  static constexpr uint8_t kShapedRightToLeft = 3;

  bool wrap(std::string_view text, size_t begin, size_t end, float wrapWidth, bool exact,
            std::vector<Row>& rows) const override;
  uint8_t kindOf(std::string_view text, size_t begin, size_t end) const override;
  size_t wrapFrom(std::string_view text, size_t begin, size_t end, size_t from, size_t budget,
                  float wrapWidth, uint8_t kind, std::vector<Row>& rows) const override;

  int rowHeight() const { return rowHeight_; }
  // Forgets the lines wrapped and the rows drawn so far (the text was replaced).
  void forget() {
    exact_.clear();
    drawn_.clear();
    bidi_.clear();
    measured_.reset();
  }
  const QFont& font() const { return font_; }

  // What redraws the rows drawn lately: colour emoji are drawn from images made off the UI
  // thread (emoji_images.h), and a row drawn before its images came is drawn again.
  void setRedraw(std::function<void()> redraw);
  // Draws one row of the log with its top left corner at topLeft, inside the band of the row.
  void drawRow(QPainter& painter, QPointF topLeft, std::string_view text,
               const LogText::RowView& row) const;
  // Where text[byte] (a character's start or the row's end) is drawn in a row: the x of its
  // left edge from the row's, and the inverse, the byte of the character under x (the row's
  // end past its last character).
  double xOf(std::string_view text, const LogText::RowView& row, size_t byte) const;
  size_t byteAt(std::string_view text, const LogText::RowView& row, double x) const;
  // Where the characters [from, to) of a row are drawn, left and right, whatever their
  // direction (in a row of mixed directions they may not be side by side: all lie between).
  std::pair<double, double> spanX(std::string_view text, const LogText::RowView& row, size_t from,
                                  size_t to) const;
  // The glyphs that drawRow draws, each in the font it is drawn from, with the baseline at 0.
  QList<QGlyphRun> glyphRuns(std::string_view text, const LogText::RowView& row) const;

 private:
  struct Exact {
    size_t end = 0;
    float width = 0;
    std::vector<Row> rows;
  };

  // The estimate of a line's rows: what its bytes fill at guessPerByte_, cut evenly.
  void guessRows(std::string_view text, size_t begin, size_t end, float wrapWidth,
                 std::vector<Row>& rows) const;
  uint8_t kindOfNotPlain(std::string_view text, size_t begin, size_t end) const;
  // The exact rows of text[begin, end), a line or the start of one, of a kind not plain.
  void wrapExactly(uint8_t kind, std::string_view text, size_t begin, size_t end, float wrapWidth,
                   std::vector<Row>& rows) const;
  void wrapClusters(std::string_view text, size_t begin, size_t end, float wrapWidth,
                    std::vector<Row>& rows) const;
  QList<QGlyphRun> clusterRowGlyphs(std::string_view text, const Row& row) const;
  // Of the glyphs of a row, those whose place is within a row of the baseline; clip is set
  // when any of them stands off the baseline and so may reach out of the band.
  QList<QGlyphRun> inBand(const QList<QGlyphRun>& runs, bool* clip) const;

  QFont font_;
  QFont emoji_;
  int rowHeight_;
  float ascent_;
  // The width a byte of a line is guessed to take: the font's average character (an ASCII
  // byte is a character; the bytes of other scripts' characters share one glyph).
  float guessPerByte_;
  mutable EmojiClusters emojiClusters_;
  mutable GlyphCache glyphs_;
  mutable JoinLeads joinLeads_;
  mutable std::unique_ptr<EmojiImages> emojiImages_;  // null where Qt draws emoji itself
  // By code point, once looked up: 1 plain, 2 drawn as clusters, 3 shaped, 0 not known yet.
  mutable std::vector<uint8_t> classes_;
  // Lines wrapped exactly, by where they begin: laying the log out again for the rows in view
  // asks for them often.
  mutable std::unordered_map<size_t, Exact> exact_;
  // The glyphs of rows not plain drawn lately, by where they begin, placed on the plain rows'
  // baseline: a view drawn again shapes nothing.
  struct Drawn {
    size_t end = 0;
    uint8_t kind = 0;
    QList<QGlyphRun> runs;
  };
  const QList<QGlyphRun>& shapedRowGlyphs(std::string_view text, const LogText::RowView& row) const;
  const QList<QGlyphRun>& keepDrawn(const LogText::RowView& row, QList<QGlyphRun> runs) const;
  mutable std::unordered_map<size_t, Drawn> drawn_;
  // The explicit bidi state of shaped lines, by where they begin (bidi_state.h).
  LineBidi& bidiOf(size_t begin, size_t end) const;
  mutable std::unordered_map<size_t, LineBidi> bidi_;
  mutable size_t lastBidi_ = SIZE_MAX;
  // A shaped row laid out as it is drawn.
  std::shared_ptr<ShapedLine> shapedRow(std::string_view text, const LogText::RowView& row) const;
  // The shaped row that xOf and byteAt laid out last: a frame asks about one row many times.
  const ShapedLine& measuredRow(std::string_view text, const LogText::RowView& row) const;
  mutable std::shared_ptr<ShapedLine> measured_;
  mutable Row measuredRow_;
  mutable uint8_t measuredKind_ = 0;
};

}  // namespace toolkit
