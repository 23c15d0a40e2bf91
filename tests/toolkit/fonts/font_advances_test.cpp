// The advances read from a font's table are those Qt gives for its glyphs, in every font the
// log draws plain characters from, at the normal size and zoomed.

#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include "toolkit/fonts/emoji_clusters.h"
#include "toolkit/fonts/font_advances.h"
#include "toolkit/fonts/fonts.h"
#include "toolkit/fonts/glyph_cache.h"

namespace toolkit {
namespace {

QRawFont fontDrawing(const QString& text, float size) {
  QTextLayout layout(text, textFont(size));
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  const QList<QGlyphRun> runs = layout.glyphRuns();
  return runs.isEmpty() ? QRawFont() : runs[0].rawFont();
}

TEST(FontAdvances, AreQtsDesignAdvancesForEveryGlyph) {
  int compared = 0;
  for (const QString& text :
       {QStringLiteral("a"), QStringLiteral("\u6f22"), QStringLiteral("\uc548")}) {
    for (float size : {14.0f, 17.0f, 31.0f}) {
      const QRawFont font = fontDrawing(text, size);
      if (!font.isValid()) continue;
      const FontAdvances advances(font);
      if (!advances.available()) continue;  // Qt is asked: nothing to compare
      ++compared;
      SCOPED_TRACE(font.familyName().toStdString() + " at " + std::to_string(size));
      const QByteArray maxp = font.fontTable("maxp");
      ASSERT_GE(maxp.size(), 6);
      const uint32_t count = (static_cast<uint8_t>(maxp[4]) << 8) | static_cast<uint8_t>(maxp[5]);
      EXPECT_EQ(advances.advance(count), std::nullopt);
      QList<quint32> glyphs;
      for (quint32 g = 0; g < count && g < 6000; ++g) glyphs.append(g);
      const QList<QPointF> qt = font.advancesForGlyphIndexes(glyphs, QRawFont::UseDesignMetrics);
      int differ = 0;
      for (qsizetype i = 0; i < glyphs.size(); ++i) {
        if (advances.advance(glyphs[i]) != static_cast<float>(qt[i].x()) && ++differ <= 3)
          ADD_FAILURE() << "glyph " << glyphs[i] << ": " << *advances.advance(glyphs[i])
                        << " against Qt's " << qt[i].x();
      }
    }
  }
  if (compared == 0) GTEST_SKIP() << "no font drawing these has its advances in a table";
}

TEST(FontAdvances, AFontWithoutTablesAsksQt) {
  EXPECT_FALSE(FontAdvances(QRawFont()).available());
  EXPECT_EQ(FontAdvances(QRawFont()).advance(1), std::nullopt);
}

}  // namespace
}  // namespace toolkit

namespace toolkit {
namespace {

// Characters the text font lacks are drawn from the face Qt falls back to, the same glyphs,
// unhinted (fitting thousands of new outlines to the grid costs more than drawing them).
TEST(GlyphCache, DrawsFallbackGlyphsUnhintedFromTheFaceQtChose) {
  const QString ideograph = QStringLiteral("\u6f22");
  const QRawFont qt = fontDrawing(ideograph, 14);
  const QRawFont text = fontDrawing(QStringLiteral("a"), 14);
  if (!qt.isValid() || qt == text) GTEST_SKIP() << "no fallback font draws U+6F22";
  EmojiClusters clusters(textFont(14), emojiFont(14));
  GlyphCache cache(textFont(14), clusters);
  const GlyphCache::One g = cache.glyph(U'\u6f22');
  ASSERT_NE(g.font, GlyphCache::kNoFont);
  const QRawFont& drawn = cache.rawFont(g.font);
  EXPECT_EQ(drawn.familyName(), qt.familyName());
  EXPECT_EQ(drawn.glyphIndexesForString(ideograph), qt.glyphIndexesForString(ideograph));
  // A face of its own, unhinted (a raw font made from a layout does not say how it is
  // hinted, but the engine is not Qt's hinted one).
  EXPECT_FALSE(drawn == qt);
  // The text font's own glyphs are drawn as Qt draws them.
  EXPECT_TRUE(cache.rawFont(cache.glyph(U'a').font) == text);
}

}  // namespace
}  // namespace toolkit
