#pragma once

// The glyph and advance of each character in the text font, asked of Qt once per character
// and kept. Lines made only of plain characters (char_classes.h) are measured from these
// advances and drawn glyph by glyph at the same advances, so a row is drawn exactly as wide as
// it was measured, at the cost of a table look-up per character. An emoji's advance, which
// only estimates the rows of lines not yet in view, is that of its cluster in the store of
// clusters (emoji_clusters.h), so it is measured once for both.

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QRawFont>
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "toolkit/fonts/emoji_clusters.h"
#include "toolkit/fonts/font_advances.h"
#include "toolkit/text/text_measure.h"

namespace toolkit {

class GlyphCache {
 public:
  // Emoji are measured as the store of clusters lays them out.
  GlyphCache(const QFont& font, EmojiClusters& clusters);

  // What learn() found of a run of text.
  struct Learnt {
    bool plain = true;  // every character is plain: measured and drawn from the advances
    double width = 0;   // the sum of the advances, in the order of the text
  };
  // Makes sure that every character of text[begin, end) has its advance in measure().
  Learnt learn(std::string_view text, size_t begin, size_t end);
  const TextMeasure& measure() const { return measure_; }

  // One character, asked about if it is new: its advance and, for a plain one drawn as one
  // glyph, the glyph and the index of its font (kNoFont when there is nothing to draw).
  static constexpr uint16_t kNoFont = 0xFFFF;
  struct One {
    float advance = 0;
    uint32_t index = 0;
    uint16_t font = kNoFont;
    bool plain = false;
  };
  One glyph(char32_t c);
  // The font that glyphs of font are drawn from.
  const QRawFont& rawFont(uint16_t font) const { return drawn_[font]; }

  // The glyphs of the plain characters text[begin, end), learnt before, each at the sum of
  // the advances before it, with the left end of their baseline at 0, 0: a run per font.
  QList<QGlyphRun> glyphRuns(std::string_view text, size_t begin, size_t end) const;

 private:
  static constexpr uint16_t kNoGlyph = kNoFont;  // drawn as nothing (tab, carriage return)
  struct Glyph {
    float advance = 0;
    uint32_t index = 0;
    uint16_t font = kNoGlyph;
    bool known = false;
    bool plain = false;
  };
  using Page = std::array<Glyph, 256>;

  const Glyph* find(char32_t c) const;
  Glyph& slot(char32_t c);
  void ask(char32_t c, Glyph& glyph);
  // The index of font, which drew c as glyph.
  uint16_t fontIndex(const QRawFont& font, char32_t c, uint32_t glyph);

  QFont font_;
  EmojiClusters& clusters_;
  TextMeasure measure_;
  std::array<bool, 128> plainAscii_{};
  std::array<float, 128> asciiAdvance_{};
  std::vector<QRawFont> fonts_;
  std::vector<FontAdvances> advances_;  // of each of fonts_, read once
  // What each of fonts_ is drawn from: the text font itself, the others (ideographs, Hangul,
  // the scripts the text font lacks) unhinted. Fitting the outlines of thousands of new
  // ideographs to the pixel grid costs more than twice their drawing: a screen of them,
  // 30 ms, against 9 ms (their advances are the same, from the font's table).
  std::vector<QRawFont> drawn_;
  std::vector<std::unique_ptr<Page>> pages_;
  // Of each block of 256 characters, the font its last character laid out was drawn from.
  std::array<uint16_t, 0x1100> pageFont_ = filled(kNoFont);
  static std::array<uint16_t, 0x1100> filled(uint16_t v) {
    std::array<uint16_t, 0x1100> a;
    a.fill(v);
    return a;
  }  // of every plane, made as they are needed
};

}  // namespace toolkit
