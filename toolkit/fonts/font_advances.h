#pragma once

// The design advances of a font's glyphs at its pixel size, read from its horizontal metrics
// table once, as FreeType scales them for Qt (to a 64th of a pixel, rounded as it rounds):
// asking Qt for an advance loads and hints the glyph, some 10 us each, which a line of
// thousands of new ideographs pays per character.

#include <QByteArray>
#include <QRawFont>
#include <cstdint>
#include <optional>

namespace toolkit {

class FontAdvances {
 public:
  // The tables of font; none (every advance asked of Qt) for a font without them, for a
  // variable one (whose advances the table does not hold) and for one whose advances the
  // table gives otherwise than Qt does.
  explicit FontAdvances(const QRawFont& font);

  bool available() const { return scale_ != 0; }
  // glyph's advance in pixels, nullopt when the table cannot say (or the font has no such
  // glyph).
  std::optional<float> advance(uint32_t glyph) const;

 private:
  QByteArray hmtx_;
  uint32_t longMetrics_ = 0;  // hhea's numberOfHMetrics
  uint32_t glyphs_ = 0;       // maxp's numGlyphs
  int64_t scale_ = 0;         // FreeType's x_scale: font units to 26.6 pixels, in 16.16
};

}  // namespace toolkit
