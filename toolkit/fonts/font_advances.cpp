#include "toolkit/fonts/font_advances.h"

#include <QList>
#include <cmath>

namespace toolkit {

namespace {

uint32_t u16(const QByteArray& bytes, qsizetype at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 8) |
         static_cast<unsigned char>(bytes[at + 1]);
}

}  // namespace

FontAdvances::FontAdvances(const QRawFont& font) {
  if (!font.isValid() || !font.fontTable("fvar").isEmpty()) return;
  const QByteArray hhea = font.fontTable("hhea");
  const QByteArray maxp = font.fontTable("maxp");
  QByteArray hmtx = font.fontTable("hmtx");
  const auto unitsPerEm = static_cast<int64_t>(std::lround(font.unitsPerEm()));
  const auto pixels64 = static_cast<int64_t>(std::lround(font.pixelSize() * 64));
  if (hhea.size() < 36 || maxp.size() < 6 || unitsPerEm <= 0 || pixels64 <= 0) return;
  const uint32_t longMetrics = u16(hhea, 34);
  if (longMetrics == 0 || hmtx.size() < static_cast<qsizetype>(longMetrics) * 4) return;
  hmtx_ = std::move(hmtx);
  longMetrics_ = longMetrics;
  glyphs_ = u16(maxp, 4);
  // FT_DivFix(pixels in 26.6, units per em).
  scale_ = (pixels64 * 65536 + unitsPerEm / 2) / unitsPerEm;
  // A font that Qt measures another way (hinted advances, a bitmap font's strikes) keeps
  // asking Qt: its first glyphs tell.
  QList<quint32> probe;
  for (quint32 g = 0; g < 8 && g < glyphs_; ++g) probe.append(g);
  const QList<QPointF> qt = font.advancesForGlyphIndexes(probe, QRawFont::UseDesignMetrics);
  for (qsizetype i = 0; i < probe.size() && i < qt.size(); ++i) {
    if (advance(probe[i]) != static_cast<float>(qt[i].x())) {
      scale_ = 0;
      return;
    }
  }
}

std::optional<float> FontAdvances::advance(uint32_t glyph) const {
  if (scale_ == 0 || glyph >= glyphs_) return std::nullopt;
  // Glyphs past the long metrics share the last advance.
  const uint32_t k = glyph < longMetrics_ ? glyph : longMetrics_ - 1;
  const auto units = static_cast<int64_t>(u16(hmtx_, static_cast<qsizetype>(k) * 4));
  // FreeType's linear advance (FT_MulDiv by x_scale, in 16.16 pixels), which Qt cuts to 26.6.
  const int64_t linear = (units * scale_ + 32) / 64;
  return static_cast<float>(static_cast<double>(linear >> 10) / 64.0);
}

}  // namespace toolkit
