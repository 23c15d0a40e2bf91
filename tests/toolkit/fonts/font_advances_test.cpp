// The advances read from a font's table are those Qt gives for its glyphs, in every font the
// log draws plain characters from, at the normal size and zoomed.

#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include "toolkit/fonts/font_advances.h"
#include "toolkit/fonts/fonts.h"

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
