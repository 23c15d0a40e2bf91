// The compact store of laid-out clusters gives back what it was given: the advance, and the
// glyphs of each font at their places, for many keys at once; it keeps nothing it could not
// give back exactly, and starts again past its bound.

#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <string>

#include "toolkit/fonts/cluster_store.h"
#include "toolkit/fonts/font_runs.h"
#include "toolkit/fonts/fonts.h"

namespace toolkit {
namespace {

// Each glyph as font, index and place, in order.
std::vector<std::tuple<QString, quint32, double, double>> glyphsOf(const QList<QGlyphRun>& runs) {
  std::vector<std::tuple<QString, quint32, double, double>> all;
  for (const QGlyphRun& run : runs) {
    for (qsizetype i = 0; i < run.glyphIndexes().size(); ++i)
      all.emplace_back(run.rawFont().familyName(), run.glyphIndexes()[i], run.positions()[i].x(),
                       run.positions()[i].y());
  }
  std::sort(all.begin(), all.end());
  return all;
}

TEST(ClusterStore, GivesBackWhatItKeptForEveryKey) {
  const QFont font = textFont(14);
  ClusterStore store(64 << 20);
  // Letters under marks (glyphs off the baseline), ideographs with marks (two fonts), jamo.
  std::vector<QString> keys;
  for (int i = 0; i < 3000; ++i) {
    QString k(QChar(u'a' + i % 26));
    for (int m = 0; m < 1 + i % 5; ++m) k += QChar(0x300 + (i * 7 + m * 13) % 0x70);
    keys.push_back(k);
  }
  keys.push_back(QStringLiteral("\u4E00\u0301\u0316"));
  keys.push_back(QStringLiteral("\u1100\u1161\u11A8"));
  std::vector<FontRuns::Laid> laid;
  for (const QString& k : keys) {
    laid.push_back(FontRuns::alone(k, font));
    store.keep(k, laid.back().advance, laid.back().runs);
  }
  EXPECT_EQ(store.advance(QStringLiteral("not kept")), std::nullopt);
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i].toStdString());
    double advance = -1;
    QList<QGlyphRun> runs;
    ASSERT_TRUE(store.find(keys[i], advance, runs));
    EXPECT_EQ(advance, laid[i].advance);
    EXPECT_EQ(store.advance(keys[i]), laid[i].advance);
    EXPECT_EQ(glyphsOf(runs), glyphsOf(laid[i].runs));
  }
}

TEST(ClusterStore, KeepsOnlyWhatItCanGiveBackAndStartsAgainPastItsBound) {
  const QFont font = textFont(14);
  const FontRuns::Laid a = FontRuns::alone(QStringLiteral("a"), font);
  ASSERT_FALSE(a.runs.isEmpty());
  ClusterStore store(1 << 16);
  // A place between 64ths of a pixel, or too far off, is not kept.
  QGlyphRun off = a.runs[0];
  off.setPositions({QPointF(0.3, 0)});
  store.keep(u"x", 1, {off});
  off.setPositions({QPointF(0, 600)});
  store.keep(u"y", 1, {off});
  EXPECT_EQ(store.size(), 0u);
  // Past its bound it starts again: what it holds stays near the bound.
  for (int i = 0; i < 20000; ++i) {
    const QString key = QString::number(i);
    store.keep(key, a.advance, a.runs);
    EXPECT_EQ(store.advance(key), a.advance);
  }
  EXPECT_LT(store.bytes(), size_t{2} << 16);
  EXPECT_EQ(store.advance(QStringLiteral("0")), std::nullopt);
}

}  // namespace
}  // namespace toolkit
