/*
 * Cuts lines of UTF-8 text into rows that fit a width, draws those rows, and turns bytes into x
 * positions and back. A line's kind decides its path: plain characters are summed from the glyph
 * cache, unjoined clusters are measured one by one, and joined or right-to-left text is laid out
 * as shaped rows. Drawing and place finding branch on the kind carried by the row, so it must be
 * the kind the row was wrapped as. Wrapped lines, drawn rows and bidi states are kept by starting
 * byte and checked against offsets, width or kind, not against the text, so they hold only while
 * the bytes at those offsets stay the same.
 */
#include "toolkit/fonts/font_wrapper.h"

#include <QChar>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "toolkit/fonts/drawn_text.h"
#include "toolkit/fonts/fonts.h"
#include "toolkit/fonts/shaped_line.h"
#include "toolkit/text/bidi_state.h"
#include "toolkit/text/char_classes.h"
#include "toolkit/text/utf8_decode.h"

namespace toolkit {

namespace {

// Shaped lines kept wrapped, and shaped rows kept drawn; past this many a store starts again.
constexpr size_t kExactLines = 4096;
// Rows of unjoined clusters count towards this too: glyphRuns keeps them in the same store.
constexpr size_t kDrawnRows = 1024;
// Lines whose explicit bidi state is kept, and the bytes it may take (at most half a byte per
// byte of a line: a 10 MB line of overrides keeps 4.8 MB).
constexpr size_t kBidiLines = 256;
// 16 MiB. The total is summed only when bidiOf is about to add a line.
constexpr size_t kBidiBytes = 16 << 20;

// Whether a character's cluster may join, reorder or kern with the clusters around it: it is
// written right to left, controls the direction, or belongs to a script that is shaped
// across clusters (Arabic joining, Indic conjuncts).
bool needsShaping(char32_t c) {
  // Direction is asked before script because the direction controls and the Arabic-Indic digits
  // are of the Common script, which the second switch lets through. U+202E, for one, is caught
  // here as DirRLO.
  switch (QChar::direction(c)) {
    case QChar::DirR:
    case QChar::DirAL:
    case QChar::DirAN:
    case QChar::DirRLE:
    case QChar::DirRLO:
    case QChar::DirLRE:
    case QChar::DirLRO:
    case QChar::DirPDF:
    case QChar::DirRLI:
    case QChar::DirLRI:
    case QChar::DirFSI:
    case QChar::DirPDI:
      return true;
    default:
      break;
  }
  // The scripts listed are those whose clusters can be measured alone. One that is not listed is
  // shaped, which costs more time but does not break its joins.
  switch (QChar::script(c)) {
    case QChar::Script_Unknown:
    case QChar::Script_Common:
    case QChar::Script_Inherited:
    case QChar::Script_Latin:
    case QChar::Script_Greek:
    case QChar::Script_Cyrillic:
    case QChar::Script_Armenian:
    case QChar::Script_Georgian:
    case QChar::Script_Hangul:
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Bopomofo:
    case QChar::Script_Ethiopic:
    case QChar::Script_Cherokee:
    case QChar::Script_Yi:
    case QChar::Script_Braille:
    case QChar::Script_Thai:
    case QChar::Script_Lao:
      return false;
    default:
      return true;
  }
}

// Handed to LineBidi by bidiOf as its only source of character classes. Numbers, neutrals and the
// embedding and override controls all come out as kOther.
BidiClass bidiClassOf(char32_t c) {
  switch (QChar::direction(c)) {
    case QChar::DirL:
      return BidiClass::kL;
    case QChar::DirR:
      return BidiClass::kR;
    case QChar::DirAL:
      return BidiClass::kAL;
    case QChar::DirB:
      return BidiClass::kB;
    case QChar::DirLRI:
      return BidiClass::kLRI;
    case QChar::DirRLI:
      return BidiClass::kRLI;
    case QChar::DirFSI:
      return BidiClass::kFSI;
    case QChar::DirPDI:
      return BidiClass::kPDI;
    default:
      return BidiClass::kOther;
  }
}

Qt::LayoutDirection directionOf(uint8_t kind) {
  return kind == FontWrapper::kShapedRightToLeft ? Qt::RightToLeft : Qt::LeftToRight;
}

// The cluster text[from, end), drawn as drawn, as kept by the store: laid out in the emoji font
// when it is an emoji cluster, in the text font when not.
EmojiClusters::Cluster keptCluster(EmojiClusters& emoji, std::string_view text, size_t from,
                                   size_t end, QStringView drawn) {
  const QString cluster = drawn.toString();
  // Whether it is an emoji is judged from the UTF-8 bytes, while the store is asked by the UTF-16
  // form, so from and end must bound the same cluster that drawn spells.
  return isEmojiCluster(text.substr(from, end - from)) ? emoji.get(cluster)
                                                       : emoji.inTextFont(cluster);
}

// Its advance alone, as wrapping and finding places in a row ask for it.
double keptAdvance(EmojiClusters& emoji, std::string_view text, size_t from, size_t end,
                   QStringView drawn) {
  const QString cluster = drawn.toString();
  // The same choice of font as in keptCluster. If the two differed, rows would be wrapped and
  // clicked at other places than they are drawn.
  return isEmojiCluster(text.substr(from, end - from)) ? emoji.get(cluster).advance
                                                       : emoji.inTextFontAdvance(cluster);
}

// The first code point of s, 0 when s is empty, and a lone surrogate as it stands. Callers compare
// its length with the cluster's to learn whether the cluster is a single character: U+1F600 takes
// 2 units and has 2, so it is; e with U+0301 after it has 2 units where e takes 1, so it is not.
char32_t firstOf(QStringView s) {
  if (s.size() >= 2 && s[0].isHighSurrogate() && s[1].isLowSurrogate())
    return QChar::surrogateToUcs4(s[0], s[1]);
  return s.isEmpty() ? 0 : s[0].unicode();
}

}  // namespace

// The cluster store is built from the two fonts and the glyph cache from the cluster store, so the
// members must stay declared in that order, which is the order they are initialised in. The class
// table has one entry for each code point up to U+10FFFF, 0 meaning not looked up yet.
FontWrapper::FontWrapper(float size)
    : font_(textFont(size)),
      emoji_(emojiFont(size)),
      rowHeight_(QFontMetrics(font_).height()),
      ascent_(static_cast<float>(QFontMetrics(font_).ascent())),
      guessPerByte_(static_cast<float>(QFontMetricsF(font_).averageCharWidth())),
      emojiClusters_(font_, emoji_),
      glyphs_(font_, emojiClusters_),
      joinLeads_(font_),
      classes_(0x110000, 0) {
  // Without an emoji font there is no image store, so its users test the pointer first.
  if (EmojiFont* emoji = emojiClusters_.emojiFont())
    emojiImages_ = std::make_unique<EmojiImages>(*emoji, size);
}

// With no image store the callback is dropped and never called.
void FontWrapper::setRedraw(std::function<void()> redraw) {
  if (emojiImages_) emojiImages_->setArrived(std::move(redraw));
}

// For a line the glyph cache has refused as plain. The character classes do not ask the font and
// may still say plain; such a line goes by clusters, the simplest path that does not rely on the
// cache alone.
uint8_t FontWrapper::kindOfNotPlain(std::string_view text, size_t begin, size_t end) const {
  const uint8_t kind = kindOf(text, begin, end);
  return kind == kPlain ? kClusters : kind;
}

// The first character that needs shaping settles the answer for the whole line, and the scan stops
// there. Short of that, one character that is not plain makes the line kClusters. An empty range
// is plain.
uint8_t FontWrapper::kindOf(std::string_view text, size_t begin, size_t end) const {
  // From the characters' classes alone: the font is asked about them as the line is wrapped.
  bool plain = true;
  for (size_t i = begin, length = 0; i < end; i += length) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // Printable ASCII, the tab and the carriage return are plain.
      length = 1;
      // Other control characters, such as escape (0x1B) and delete (0x7F), send the line to the
      // cluster path.
      plain = plain && ((b >= 0x20 && b != 0x7F) || b == '\t' || b == '\r');
      continue;
    }
    char32_t c = decodeUtf8At(text, i, length);
    // Each character's class found once: a line of ten million marks is scanned at the speed
    // of decoding it.
    uint8_t& known = classes_[c];
    // 1 is plain, 2 a cluster of its own, 3 needs shaping. isPlainChar is asked first, so its yes
    // wins over needsShaping. The character indexes the table directly, so the decoder must not
    // return a value past U+10FFFF.
    if (known == 0) known = isPlainChar(c) ? 1 : needsShaping(c) ? 3 : 2;
    if (known == 1) continue;
    plain = false;
    if (known == 3) {
      return lineDirection(text, begin, end) == Qt::RightToLeft ? kShapedRightToLeft
                                                                : kShapedLeftToRight;
    }
  }
  return plain ? kPlain : kClusters;
}

// Appends the line's rows to rows, leaving what is there, and returns whether they are exact. Only
// lines that are not plain are kept in exact_; plain ones are wrapped anew from the glyph cache
// each time.
bool FontWrapper::wrap(std::string_view text, size_t begin, size_t end, float wrapWidth, bool exact,
                       std::vector<Row>& rows) const {
  if (!exact) {
    guessRows(text, begin, end, wrapWidth, rows);
    return false;
  }
  const GlyphCache::Learnt learnt = glyphs_.learn(text, begin, end);
  const bool plain = learnt.plain;
  // A line that fits, and most do, is one row: its rows need not be looked for.
  if (plain && learnt.width <= wrapWidth) {
    rows.push_back({begin, end});
    return true;
  }
  if (plain) {
    wrapLine(text, begin, end, wrapWidth, glyphs_.measure(), rows);
    return true;
  }
  auto found = exact_.find(begin);
  // The width is compared exactly: after a resize the entry misses, and the store below overwrites
  // it under the same key.
  if (found != exact_.end() && found->second.end == end && found->second.width == wrapWidth) {
    rows.insert(rows.end(), found->second.rows.begin(), found->second.rows.end());
    return true;
  }
  // Gathered apart from rows, which may already hold rows of other lines that must not be kept
  // under this one.
  std::vector<Row> own;
  wrapExactly(kindOfNotPlain(text, begin, end), text, begin, end, wrapWidth, own);
  rows.insert(rows.end(), own.begin(), own.end());
  // Emptied before the insertion, so that the new entry survives.
  if (exact_.size() >= kExactLines) exact_.clear();
  exact_[begin] = Exact{end, wrapWidth, std::move(own)};
  return true;
}

void FontWrapper::guessRows(std::string_view text, size_t begin, size_t end, float wrapWidth,
                            std::vector<Row>& rows) const {
  // As many rows as the bytes fill at the guess's width, and at least one; never more rows
  // than bytes, since every row holds a character. They are cut evenly, at characters.
  const size_t bytes = end - begin;
  // For example, 1000 bytes at 7 pixels each in a width of 800 give 8.75, so 9 rows, the first cut
  // aimed at byte 1000 * 1 / 9 = 111. Bytes are counted, not characters, so a three-byte ideograph
  // is taken as three average widths.
  const double fill = static_cast<double>(bytes) * guessPerByte_ / wrapWidth;
  const size_t count =
      fill > 1 ? static_cast<size_t>(std::min(std::ceil(fill), static_cast<double>(bytes))) : 1;
  size_t from = begin;
  for (size_t k = 1; k <= count; ++k) {
    size_t cut = k == count ? end : begin + bytes * k / count;
    while (cut < end && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
    // Several cuts may move to the end of one character, so fewer rows than count can come out:
    // one three-byte character guessed as 3 rows has its cuts at 1 and 2 both moved to 3, and
    // gives a single row.
    if (cut <= from) continue;
    rows.push_back({from, cut});
    from = cut;
  }
}

// Wraps the whole line at once, hence the unlimited budget given to wrapShaped. The kind must not
// be kPlain, which would be shaped left to right; kindOfNotPlain sees to that.
void FontWrapper::wrapExactly(uint8_t kind, std::string_view text, size_t begin, size_t end,
                              float wrapWidth, std::vector<Row>& rows) const {
  if (kind == kClusters) {
    wrapClusters(text, begin, end, wrapWidth, rows);
  } else {
    wrapShaped(text, end, begin, SIZE_MAX, wrapWidth, directionOf(kind), font_, emojiClusters_,
               joinLeads_, rows);
  }
}

// Turns each cluster into a unit with its end, its advance and whether it is a space, then lets
// wrapUnits choose the cuts from the units alone.
void FontWrapper::wrapClusters(std::string_view text, size_t begin, size_t end, float wrapWidth,
                               std::vector<Row>& rows) const {
  const DrawnText d = drawnText(text, begin, end);
  std::vector<WrapUnit> units(d.clusterEnds.size());
  for (size_t k = 0; k < units.size(); ++k) {
    const size_t from = k == 0 ? begin : d.clusterEnds[k - 1];
    const auto [a, b] = d.clusterUnits[k];
    units[k].end = d.clusterEnds[k];
    units[k].space = isWrapSpaceUnit(text, from, units[k].end);
    // A cluster that draws nothing keeps its unit, so its bytes still belong to a row.
    if (a == b) continue;
    const QStringView drawn = QStringView(d.units).mid(a, b - a);
    const char32_t first = firstOf(drawn);
    // A cluster of a single character is looked up in the glyph cache first; longer ones, and
    // those the cache does not call plain, go to the cluster store.
    if (b - a == (first >= 0x10000 ? 2 : 1)) {
      const GlyphCache::One g = glyphs_.glyph(first);
      if (g.plain) {
        units[k].advance = g.advance;
        continue;
      }
    }
    units[k].advance = keptAdvance(emojiClusters_, text, from, units[k].end, drawn);
  }
  wrapUnits(begin, units, wrapWidth, rows);
}

// Wraps on from a byte within the line for about budget bytes, so a very long line can be done in
// steps. The result is passed on from the wrapper used. from must not lie past end, since end -
// from is unsigned.
size_t FontWrapper::wrapFrom(std::string_view text, size_t begin, size_t end, size_t from,
                             size_t budget, float wrapWidth, uint8_t kind,
                             std::vector<Row>& rows) const {
  // Relies on the two shaped kinds having the highest values. Below, the budget is cut to what is
  // left of the line before it is added to from, so a huge budget cannot overflow the sum.
  if (kind >= kShapedLeftToRight) {
    // The bidi state is found as the line is wrapped, so drawing a row never scans far.
    bidiOf(begin, end).scanTo(text, from + std::min(budget, end - from));
    return wrapShaped(text, end, from, budget, wrapWidth, directionOf(kind), font_, emojiClusters_,
                      joinLeads_, rows);
  }
  return wrapInSlices(text, end, from, budget, rows,
                      [&](size_t sliceFrom, size_t cut, std::vector<Row>& some) {
                        if (kind == kPlain) {
                          // The slice's characters are learnt before wrapLine reads their
                          // measures, as in wrap.
                          glyphs_.learn(text, sliceFrom, cut);
                          wrapLine(text, sliceFrom, cut, wrapWidth, glyphs_.measure(), some);
                        } else {
                          wrapClusters(text, sliceFrom, cut, wrapWidth, some);
                        }
                      });
}

// Walks the clusters with one pen position, x, and sorts their glyphs by font: plain characters by
// the glyph cache's font number, the rest by comparing raw fonts. Its advances must be those
// wrapClusters and walkClusters use, or rows would overrun and places would miss.
QList<QGlyphRun> FontWrapper::clusterRowGlyphs(std::string_view text, const Row& row) const {
  const DrawnText d = drawnText(text, row.begin, row.end);
  std::vector<QList<quint32>> glyphs;
  std::vector<QList<QPointF>> positions;
  struct Merged {
    QRawFont font;
    QList<quint32> glyphs;
    QList<QPointF> positions;
  };
  std::vector<Merged> merged;
  QList<QGlyphRun> runs;
  double x = 0;
  for (size_t k = 0; k < d.clusterEnds.size(); ++k) {
    const size_t from = k == 0 ? row.begin : d.clusterEnds[k - 1];
    const auto [a, b] = d.clusterUnits[k];
    if (a == b) continue;
    const QStringView drawn = QStringView(d.units).mid(a, b - a);
    const char32_t first = firstOf(drawn);
    if (b - a == (first >= 0x10000 ? 2 : 1)) {
      const GlyphCache::One g = glyphs_.glyph(first);
      if (g.plain) {
        // A plain character without a font draws nothing but still moves the pen.
        if (g.font != GlyphCache::kNoFont) {
          if (g.font >= glyphs.size()) {
            glyphs.resize(g.font + 1);
            positions.resize(g.font + 1);
          }
          glyphs[g.font].append(g.index);
          positions[g.font].append(QPointF(x, 0));
        }
        x += g.advance;
        continue;
      }
    }
    // The row's glyphs of one font go into one run: a row of a hundred clusters is drawn in a
    // few calls, not a hundred.
    auto gather = [&](const QRawFont& font, quint32 index, QPointF at) {
      // A plain search will do, as it runs over the distinct fonts met in this row, not over its
      // glyphs.
      auto same = std::find_if(merged.begin(), merged.end(),
                               [&](const Merged& m) { return m.font == font; });
      if (same == merged.end()) same = merged.insert(merged.end(), Merged{font, {}, {}});
      same->glyphs.append(index);
      // x is captured by reference and still stands at the cluster's left edge here: callers add
      // the advance only after the cluster's glyphs are gathered.
      same->positions.append(at + QPointF(x, 0));
    };
    if (!isEmojiCluster(text.substr(from, d.clusterEnds[k] - from))) {
      x += emojiClusters_.inTextFontGlyphs(drawn.toString(), gather);
      continue;
    }
    const EmojiClusters::Cluster c =
        keptCluster(emojiClusters_, text, from, d.clusterEnds[k], drawn);
    for (const QGlyphRun& run : c.runs) {
      const QList<quint32> indexes = run.glyphIndexes();
      const QList<QPointF> places = run.positions();
      for (qsizetype i = 0; i < indexes.size() && i < places.size(); ++i)
        gather(run.rawFont(), indexes[i], places[i]);
    }
    x += c.advance;
  }
  // Runs come out by font, not in text order. Each glyph carries its own position, so nothing
  // moves.
  for (Merged& m : merged) {
    QGlyphRun run;
    run.setRawFont(m.font);
    run.setGlyphIndexes(m.glyphs);
    run.setPositions(m.positions);
    runs.append(run);
  }
  for (size_t f = 0; f < glyphs.size(); ++f) {
    // The lists are indexed by font number, so a row using only font 3 leaves 0 to 2 empty.
    if (glyphs[f].isEmpty()) continue;
    QGlyphRun run;
    run.setRawFont(glyphs_.rawFont(static_cast<uint16_t>(f)));
    run.setGlyphIndexes(glyphs[f]);
    run.setPositions(positions[f]);
    runs.append(run);
  }
  return runs;
}

// Drops glyphs placed more than a row height above or below the baseline, so tall stacks of marks
// are not drawn far outside their row. clip tells whether a run had a glyph off the baseline, even
// if that glyph was dropped.
QList<QGlyphRun> FontWrapper::inBand(const QList<QGlyphRun>& runs, bool* clip) const {
  *clip = false;
  QList<QGlyphRun> kept;
  const double reach = rowHeight_;
  for (const QGlyphRun& run : runs) {
    const QList<QPointF> positions = run.positions();
    // Emoji and the glyphs of most scripts stand on the baseline; stacked marks do not.
    bool offBaseline = false;
    for (const QPointF& p : positions) offBaseline = offBaseline || std::abs(p.y()) > 0.5;
    if (!offBaseline) {
      kept.append(run);
      continue;
    }
    *clip = true;
    const QList<quint32> indexes = run.glyphIndexes();
    QList<quint32> keptIndexes;
    QList<QPointF> keptPositions;
    for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
      // With a row height of 20, a mark at y = -12 is kept and one at -35 is dropped.
      if (std::abs(positions[i].y()) > reach) continue;
      keptIndexes.append(indexes[i]);
      keptPositions.append(positions[i]);
    }
    if (keptIndexes.isEmpty()) continue;
    QGlyphRun inside = run;
    inside.setGlyphIndexes(keptIndexes);
    inside.setPositions(keptPositions);
    kept.append(inside);
  }
  return kept;
}

// Pending and empty rows draw nothing. Plain rows skip the clip and the emoji images.
void FontWrapper::drawRow(QPainter& painter, QPointF topLeft, std::string_view text,
                          const LogText::RowView& row) const {
  if (row.pending || row.row.begin == row.row.end) return;
  const QPointF baseline = topLeft + QPointF(0, ascent_);
  if (row.kind == kPlain) {
    for (const QGlyphRun& run : glyphs_.glyphRuns(text, row.row.begin, row.row.end))
      painter.drawGlyphRun(baseline, run);
    return;
  }
  bool clip = false;
  const QList<QGlyphRun> runs = glyphRuns(text, row);
  // glyphRuns does not pass on what inBand found about clipping, so it is worked out again from
  // the positions that were kept.
  for (const QGlyphRun& run : runs) {
    for (const QPointF& p : run.positions()) clip = clip || std::abs(p.y()) > 0.5;
  }
  if (clip) {
    painter.save();
    // Only top and bottom matter here, so that marks do not paint over the rows next to it.
    // Intersecting keeps any clip the caller has set.
    painter.setClipRect(QRectF(0, topLeft.y(), painter.device()->width(), rowHeight_),
                        Qt::IntersectClip);
  }
  for (const QGlyphRun& run : runs) {
    // Emoji runs are told apart by their raw font alone.
    if (emojiImages_ && run.rawFont() == emojiImages_->rawFont()) {
      emojiImages_->draw(painter, baseline, run);
    } else {
      painter.drawGlyphRun(baseline, run);
    }
  }
  // Called once after the row's runs and before restore, while the row's clip still holds.
  if (emojiImages_) emojiImages_->flush();
  if (clip) painter.restore();
}

// Cluster rows are kept after inBand has filtered them; shaped rows are kept whole by
// shapedRowGlyphs and filtered at each call. The list is returned by value, so it outlives a
// clearing of the store.
QList<QGlyphRun> FontWrapper::glyphRuns(std::string_view text, const LogText::RowView& row) const {
  if (row.pending || row.row.begin == row.row.end) return {};
  if (row.kind == kPlain) return glyphs_.glyphRuns(text, row.row.begin, row.row.end);
  bool clip = false;
  if (row.kind == kClusters) {
    // Kept as shaped rows are: a view drawn again looks nothing up.
    auto found = drawn_.find(row.row.begin);
    if (found != drawn_.end() && found->second.end == row.row.end && found->second.kind == row.kind)
      return found->second.runs;
    return keepDrawn(row, inBand(clusterRowGlyphs(text, row.row), &clip));
  }
  return inBand(shapedRowGlyphs(text, row), &clip);
}

namespace {

// The left edge of each grapheme cluster of a row of plain characters or unjoined clusters,
// as drawRow places them, and its byte; the walk stops once stop returns true.
template <class Stop>
void walkClusters(std::string_view text, const Row& row, uint8_t kind, GlyphCache& glyphs,
                  EmojiClusters& emoji, Stop stop) {
  if (kind == FontWrapper::kPlain) {
    float x = 0;  // the sums of glyphRuns, in its order
    for (size_t i = row.begin, length = 0; i < row.end; i += length) {
      const char32_t c = decodeUtf8At(text, i, length);
      const float advance = glyphs.measure().advance(c);
      if (stop(i, x, advance)) return;
      x += advance;
    }
    // One last call with the row's end and no width gives xOf the right edge of the row and byteAt
    // the byte for a place past the last cluster.
    stop(row.end, x, 0.0f);
    return;
  }
  const DrawnText d = drawnText(text, row.begin, row.end);
  double x = 0;
  for (size_t k = 0; k < d.clusterEnds.size(); ++k) {
    const size_t from = k == 0 ? row.begin : d.clusterEnds[k - 1];
    const auto [a, b] = d.clusterUnits[k];
    double advance = 0;
    if (a != b) {
      const QStringView drawn = QStringView(d.units).mid(a, b - a);
      const char32_t first = firstOf(drawn);
      const GlyphCache::One g = glyphs.glyph(first);
      // The same test as in clusterRowGlyphs, so that the edges found are those drawn.
      if (b - a == (first >= 0x10000 ? 2 : 1) && g.plain) {
        advance = g.advance;
      } else {
        advance = keptAdvance(emoji, text, from, d.clusterEnds[k], drawn);
      }
    }
    if (stop(from, x, advance)) return;
    x += advance;
  }
  stop(row.end, x, 0.0);
}

}  // namespace

// Lays the row out alone but between invisible characters that stand for the rest of its line:
// lead and trail carry the bidi context, and joiners are added where the cut falls between joined
// letters.
std::shared_ptr<ShapedLine> FontWrapper::shapedRow(std::string_view text,
                                                   const LogText::RowView& row) const {
  // Each row reads as it does within its paragraph, whatever the width, and a word cut at
  // either end keeps its letters joined as they are in the line.
  const BidiContext context =
      bidiOf(row.lineBegin, row.lineEnd).contextAt(text, row.row.begin, row.row.end);
  QString lead = QString::fromStdU16String(context.lead);
  QString trail = QString::fromStdU16String(context.trail);
  const char32_t joined = joinedAt(text, row.row.begin, row.lineBegin, row.lineEnd);
  // Appended after the bidi context so that it touches the row's first letter.
  if (joined != 0) lead.append(joinLeads_.before(joined));
  // U+200D is the zero width joiner: it makes the last letter take its joined form. It is put
  // first in trail to stand right after that letter.
  if (joinedAt(text, row.row.end, row.lineBegin, row.lineEnd) != 0) trail.prepend(QChar(0x200D));
  return std::make_shared<ShapedLine>(text, row.row.begin, row.row.end,
                                      context.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight,
                                      font_, emojiClusters_, std::move(lead), std::move(trail));
}

// Keeps only the last row measured, which serves repeated questions about one row. The reference
// lasts until another row is asked for.
const ShapedLine& FontWrapper::measuredRow(std::string_view text,
                                           const LogText::RowView& row) const {
  if (!measured_ || measuredRow_.begin != row.row.begin || measuredRow_.end != row.row.end ||
      measuredKind_ != row.kind) {
    // Laid out as shapedRowGlyphs lays it out for drawing.
    measured_ = shapedRow(text, row);
    measuredRow_ = row.row;
    measuredKind_ = row.kind;
  }
  return *measured_;
}

// The left edge of the cluster starting at byte. Inside a cluster it is the edge of the next one:
// for a cluster of bytes 4 to 7, byte 5 gives the x of byte 7. Bytes past the row give its right
// edge.
double FontWrapper::xOf(std::string_view text, const LogText::RowView& row, size_t byte) const {
  if (row.pending) return 0;
  if (row.kind >= kShapedLeftToRight) {
    return measuredRow(text, row).xOf(row.row.begin, row.row.end, std::min(byte, row.row.end));
  }
  double found = 0;
  walkClusters(text, row.row, row.kind, glyphs_, emojiClusters_, [&](size_t at, double x, double) {
    found = x;
    return at >= byte;
  });
  return found;
}

// The range is first cut to the row: 5 to 20 in a row of 10 to 30 becomes 10 to 20. Shaped rows
// answer for the whole span themselves, since reordering can put a later byte to the left of an
// earlier one.
std::pair<double, double> FontWrapper::spanX(std::string_view text, const LogText::RowView& row,
                                             size_t from, size_t to) const {
  from = std::max(from, row.row.begin);
  to = std::min(to, row.row.end);
  if (row.pending || from >= to) return {0, 0};
  if (row.kind >= kShapedLeftToRight)
    return measuredRow(text, row).spanX(row.row.begin, row.row.end, from, to);
  return {xOf(text, row, from), xOf(text, row, to)};
}

// The start of the cluster under x, not the nearest edge: with two clusters 10 wide, 9 gives the
// first and 10 the second. Left of the row gives its first byte, right of it its end.
size_t FontWrapper::byteAt(std::string_view text, const LogText::RowView& row, double x) const {
  if (row.pending) return row.row.begin;
  if (row.kind >= kShapedLeftToRight) {
    return measuredRow(text, row).byteAt(row.row.begin, row.row.end, x);
  }
  size_t found = row.row.end;
  walkClusters(text, row.row, row.kind, glyphs_, emojiClusters_,
               [&](size_t at, double left, double advance) {
                 if (x >= left + advance && at < row.row.end) return false;
                 found = at;
                 return true;
               });
  return found;
}

// The reference points into drawn_ and lasts until keepDrawn next clears it or overwrites this
// row, so callers use it at once.
const QList<QGlyphRun>& FontWrapper::shapedRowGlyphs(std::string_view text,
                                                     const LogText::RowView& row) const {
  auto found = drawn_.find(row.row.begin);
  if (found != drawn_.end() && found->second.end == row.row.end && found->second.kind == row.kind)
    return found->second.runs;
  return keepDrawn(row, shapedRow(text, row)->rowGlyphs(row.row.begin, row.row.end));
}

LineBidi& FontWrapper::bidiOf(size_t begin, size_t end) const {
  auto found = bidi_.find(begin);
  if (found == bidi_.end() || found->second.end() != end) {
    // Erased first: try_emplace would leave the old state in place, and its bytes would count in
    // the sum below.
    if (found != bidi_.end()) bidi_.erase(found);
    size_t kept = 0;
    for (const auto& [at, line] : bidi_) kept += line.bytes();
    if (bidi_.size() >= kBidiLines || kept >= kBidiBytes) {
      // All but the line asked for last, so that two lines in view do not take turns.
      for (auto it = bidi_.begin(); it != bidi_.end();)
        it = it->first == lastBidi_ ? std::next(it) : bidi_.erase(it);
    }
    // The first begin is the key; the rest goes to LineBidi's constructor.
    found = bidi_.try_emplace(begin, begin, end, &bidiClassOf).first;
  }
  // Set on hits as well, so the line spared above is the last one used, not the last one added.
  lastBidi_ = begin;
  return found->second;
}

const QList<QGlyphRun>& FontWrapper::keepDrawn(const LogText::RowView& row,
                                               QList<QGlyphRun> runs) const {
  // Cleared before the entry is made, or the reference returned would be left dangling.
  if (drawn_.size() >= kDrawnRows) drawn_.clear();
  Drawn& d = drawn_[row.row.begin];
  d.end = row.row.end;
  d.kind = row.kind;
  d.runs = std::move(runs);
  return d.runs;
}

}  // namespace toolkit
