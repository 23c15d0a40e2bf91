#include "toolkit/fonts/glyph_cache.h"

#include <QGlyphRun>
#include <QTextLayout>
#include <cmath>

#include "toolkit/text/char_classes.h"
#include "toolkit/text/utf8_decode.h"

namespace toolkit {

GlyphCache::GlyphCache(const QFont& font, EmojiClusters& clusters)
    : font_(font), clusters_(clusters), measure_(TextMeasure::fixed(0, 0)), pages_(0x110000 >> 8) {
  // The space first: a tab takes its advance.
  ask(U' ', slot(U' '));
  for (char32_t c = 0; c < 0x80; ++c) {
    Glyph& g = slot(c);
    if (!g.known) ask(c, g);
    plainAscii_[c] = g.plain;
    asciiAdvance_[c] = g.advance;
  }
}

// c is a code point: the decoder reads anything else as U+FFFD.
const GlyphCache::Glyph* GlyphCache::find(char32_t c) const {
  const auto& page = pages_[c >> 8];
  return page ? &(*page)[c & 0xFF] : nullptr;
}

GlyphCache::Glyph& GlyphCache::slot(char32_t c) {
  auto& page = pages_[c >> 8];
  if (!page) page = std::make_unique<Page>();
  return (*page)[c & 0xFF];
}

namespace {

// font at its size, unhinted, when Qt gives the same face so (c is its glyph there); else font.
QRawFont unhinted(const QRawFont& font, char32_t c, uint32_t glyph) {
  const double pixels = font.pixelSize();
  if (pixels != std::round(pixels)) return font;
  QFont f(font.familyName());
  f.setStyleName(font.styleName());
  f.setPixelSize(static_cast<int>(pixels));
  f.setHintingPreference(QFont::PreferNoHinting);
  f.setStyleStrategy(QFont::NoFontMerging);
  QTextLayout layout(QString::fromUcs4(&c, 1), f);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  const QList<QGlyphRun> runs = layout.glyphRuns();
  if (runs.size() != 1 || runs[0].glyphIndexes() != QList<quint32>{glyph}) return font;
  const QRawFont twin = runs[0].rawFont();
  if (twin.familyName() != font.familyName() || twin.fontTable("head") != font.fontTable("head"))
    return font;
  return twin;
}

}  // namespace

uint16_t GlyphCache::fontIndex(const QRawFont& font, char32_t c, uint32_t glyph) {
  for (size_t i = 0; i < fonts_.size(); ++i) {
    if (fonts_[i] == font) return static_cast<uint16_t>(i);
  }
  drawn_.push_back(fonts_.empty() ? font : unhinted(font, c, glyph));
  fonts_.push_back(font);
  advances_.emplace_back(font);
  return static_cast<uint16_t>(fonts_.size() - 1);
}

void GlyphCache::ask(char32_t c, Glyph& glyph) {
  glyph.known = true;
  if (c == U'\t' || c == U'\r') {
    // A tab is drawn as the gap of a space; a carriage return is neither drawn nor measured.
    glyph.plain = true;
    glyph.advance = c == U'\t' ? measure_.advance(U' ') : 0;
    measure_.setAdvance(c, glyph.advance);
    return;
  }
  auto ucs4 = static_cast<char32_t>(c);
  QString s = QString::fromUcs4(&ucs4, 1);
  // A plain character that the text font has, or the font that drew the last character of its
  // block: its glyph and advance straight from that font, without laying it out (a line of
  // ten thousand new ideographs would otherwise take a layout each).
  if (isPlainChar(c) && !fonts_.empty()) {
    for (uint16_t f : {uint16_t{0}, pageFont_[c >> 8]}) {
      if (f == kNoGlyph || !fonts_[f].supportsCharacter(static_cast<uint>(c))) continue;
      const QList<quint32> indexes = fonts_[f].glyphIndexesForString(s);
      if (indexes.size() != 1 || indexes[0] == 0) break;
      glyph.plain = true;
      glyph.index = indexes[0];
      glyph.font = f;
      // The font's own advance, read from its table without loading the glyph.
      const std::optional<float> advance = advances_[f].advance(indexes[0]);
      glyph.advance =
          advance
              ? *advance
              : static_cast<float>(
                    fonts_[f].advancesForGlyphIndexes(indexes, QRawFont::UseDesignMetrics)[0].x());
      measure_.setAdvance(c, glyph.advance);
      return;
    }
  }
  if (isEmojiPresentation(c)) {
    // An emoji is never drawn from here: its advance is its cluster's, laid out once.
    glyph.advance = static_cast<float>(clusters_.get(s).advance);
    measure_.setAdvance(c, glyph.advance);
    return;
  }
  QTextLayout layout(s, font_);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  glyph.advance = static_cast<float>(line.horizontalAdvance());
  measure_.setAdvance(c, glyph.advance);
  if (!isPlainChar(c)) return;
  const QList<QGlyphRun> runs = layout.glyphRuns();
  if (runs.size() == 1 && runs[0].glyphIndexes().size() == 1) {
    glyph.plain = true;
    glyph.index = runs[0].glyphIndexes()[0];
    glyph.font = fontIndex(runs[0].rawFont(), c, glyph.index);
    pageFont_[c >> 8] = glyph.font;
  } else if (runs.isEmpty()) {
    glyph.plain = true;  // nothing to draw, as for a space that no font has
  }
}

GlyphCache::Learnt GlyphCache::learn(std::string_view text, size_t begin, size_t end) {
  Learnt learnt;
  for (size_t i = begin; i < end;) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      learnt.plain = learnt.plain && plainAscii_[b];
      learnt.width += asciiAdvance_[b];
      ++i;
      continue;
    }
    size_t length = 0;
    char32_t c = decodeUtf8At(text, i, length);
    Glyph& g = slot(c);
    if (!g.known) ask(c, g);
    learnt.plain = learnt.plain && g.plain;
    learnt.width += g.advance;
    i += length;
  }
  return learnt;
}

GlyphCache::One GlyphCache::glyph(char32_t c) {
  Glyph& g = slot(c);
  if (!g.known) ask(c, g);
  return One{g.advance, g.index, g.font, g.plain};
}

QList<QGlyphRun> GlyphCache::glyphRuns(std::string_view text, size_t begin, size_t end) const {
  std::vector<QList<quint32>> glyphs(fonts_.size());
  std::vector<QList<QPointF>> positions(fonts_.size());
  // The same sums, in the same order, as the wrapper's: each glyph stands where measuring
  // put it.
  float x = 0;
  for (size_t i = begin, length = 0; i < end; i += length) {
    char32_t c = decodeUtf8At(text, i, length);
    const Glyph* g = find(c);
    if (g != nullptr && g->font != kNoGlyph) {
      glyphs[g->font].append(g->index);
      positions[g->font].append(QPointF(x, 0));
    }
    x += measure_.advance(c);
  }
  QList<QGlyphRun> runs;
  for (size_t f = 0; f < fonts_.size(); ++f) {
    if (glyphs[f].isEmpty()) continue;
    QGlyphRun run;
    run.setRawFont(drawn_[f]);
    run.setGlyphIndexes(glyphs[f]);
    run.setPositions(positions[f]);
    runs.append(run);
  }
  return runs;
}

}  // namespace toolkit
