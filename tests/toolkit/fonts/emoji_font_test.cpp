// The colour emoji font measured without Qt gives what Qt's own layout gives: the same glyphs at
// the same places and the same advance, for every character of the font, every pair of regional
// indicators, skin tones, keycaps and joined sequences, at the normal size and zoomed. Drawn from
// the images made off the UI thread, its glyphs are the pixels Qt draws, where Qt draws them.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QTextLayout>
#include <QThread>
#include <string>
#include <vector>

#include "toolkit/fonts/emoji_font.h"
#include "toolkit/fonts/emoji_images.h"
#include "toolkit/fonts/fonts.h"

namespace toolkit {
namespace {

struct Laid {
  std::vector<quint32> glyphs;
  std::vector<double> xs;
  std::vector<double> ys;
  double advance = 0;
  bool onlyEmojiFont = true;
};

// The cluster as Qt lays it out alone in the emoji font.
Laid asQtLaysItOut(const QString& cluster, const QFont& font) {
  QTextLayout layout(cluster, font);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(1e6);
  layout.endLayout();
  Laid laid;
  laid.advance = std::max(line.naturalTextWidth(), line.horizontalAdvance());
  for (const QGlyphRun& run : layout.glyphRuns()) {
    laid.onlyEmojiFont = laid.onlyEmojiFont && run.rawFont().familyName() == font.families()[0];
    for (qsizetype i = 0; i < run.glyphIndexes().size(); ++i) {
      laid.glyphs.push_back(run.glyphIndexes()[i]);
      laid.xs.push_back(run.positions()[i].x());
      laid.ys.push_back(run.positions()[i].y() - line.ascent());
    }
  }
  return laid;
}

QString fromUcs4(std::u32string_view s) {
  return QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size()));
}

// Every character the font has, but those that only make sequences.
std::vector<QString> everyCharacter(const QRawFont& raw) {
  std::vector<QString> all;
  for (char32_t c = 0x20; c < 0x110000; ++c) {
    if (c == 0x200D || c == 0xFE0F || c == 0x20E3 || (c >= 0xE0020 && c <= 0xE007F)) continue;
    if (raw.supportsCharacter(c)) all.push_back(fromUcs4({&c, 1}));
  }
  return all;
}

std::vector<QString> sequences(const std::vector<QString>& characters) {
  std::vector<QString> all;
  for (char32_t a = 0x1F1E6; a <= 0x1F1FF; ++a) {
    for (char32_t b = 0x1F1E6; b <= 0x1F1FF; ++b) all.push_back(fromUcs4(std::u32string{a, b}));
  }
  // A skin tone after every character: most are no base for one, and stay two glyphs.
  for (const QString& c : characters) all.push_back(c + fromUcs4(U"\U0001F3FD"));
  for (char32_t k : std::u32string_view(U"0123456789#*"))
    all.push_back(fromUcs4(std::u32string{k, 0x20E3}));
  for (std::u32string_view s : {
           std::u32string_view(U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"),
           std::u32string_view(U"\U0001F3F3\u200D\U0001F308"),
           std::u32string_view(U"\U0001F3F4\u200D\u2620"),
           std::u32string_view(U"\U0001F469\U0001F3FD\u200D\U0001F4BB"),
           std::u32string_view(U"\U0001F468\U0001F3FB\u200D\U0001F91D\u200D\U0001F468\U0001F3FF"),
           std::u32string_view(U"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074"
                               U"\U000E007F"),
           // A piece of a long chain, as the log cuts it: sequences and single people.
           std::u32string_view(U"\U0001F468\u200D\U0001F468\u200D\U0001F469\u200D\U0001F468"
                               U"\u200D\U0001F469\u200D\U0001F468\u200D"),
       }) {
    all.push_back(fromUcs4(s));
  }
  return all;
}

TEST(EmojiFont, LaysClustersOutWhereQtDoes) {
  if (!haveEmojiFont())
    GTEST_SKIP() << "no colour emoji font (Debian package fonts-noto-color-emoji)";
  for (float size : {14.0f, 9.0f, 17.0f, 21.0f, 40.0f}) {
    SCOPED_TRACE(size);
    const QFont font = emojiFont(size);
    std::unique_ptr<EmojiFont> fast = EmojiFont::open(font);
    if (!fast) GTEST_SKIP() << "the colour emoji font is no bitmap font: Qt measures it itself";
    std::vector<QString> clusters = everyCharacter(fast->rawFont());
    ASSERT_GT(clusters.size(), 1000u);
    std::vector<QString> more = sequences(clusters);
    if (size != 14.0f) clusters.resize(100);  // the other sizes test the scale, not the font
    clusters.insert(clusters.end(), more.begin(),
                    more.begin() + (size == 14.0f ? more.size() : 700));
    int shaped = 0;
    for (const QString& cluster : clusters) {
      const std::string name = cluster.toStdString();
      EmojiFont::Shaped ours;
      const bool found = fast->shape(cluster, ours);
      const Laid qt = asQtLaysItOut(cluster, font);
      // Where the font lacks a character, Qt draws it from another font, and so is it drawn.
      if (!found) {
        EXPECT_FALSE(qt.onlyEmojiFont) << name;
        continue;
      }
      ++shaped;
      ASSERT_TRUE(qt.onlyEmojiFont) << name;
      ASSERT_EQ(std::vector<quint32>(ours.glyphs.begin(), ours.glyphs.end()), qt.glyphs) << name;
      for (size_t i = 0; i < qt.glyphs.size(); ++i) {
        EXPECT_DOUBLE_EQ(ours.positions[static_cast<qsizetype>(i)].x(), qt.xs[i]) << name;
        EXPECT_NEAR(ours.positions[static_cast<qsizetype>(i)].y(), qt.ys[i], 1e-6) << name;
      }
      EXPECT_DOUBLE_EQ(ours.advance, qt.advance) << name;
    }
    EXPECT_GT(shaped, static_cast<int>(clusters.size()) / 2);
  }
}

// Clusters in rows of kAcross, two ems apart and each at another fraction of a pixel: emoji, a
// flag, a skin tone, a keycap and a family, and at the normal size every character of the font
// and every sequence above too.
constexpr int kAcross = 50;
QGlyphRun sampleRun(EmojiFont& fast, float size, bool everyGlyph) {
  std::vector<QString> clusters;
  for (std::u32string_view cluster :
       {std::u32string_view(U"\U0001F600"), std::u32string_view(U"\U0001F1EF\U0001F1F5"),
        std::u32string_view(U"\U0001F44D\U0001F3FD"), std::u32string_view(U"#\u20E3"),
        std::u32string_view(U"\U0001F468\u200D\U0001F469\u200D\U0001F467"),
        std::u32string_view(U"\U0001F389"), std::u32string_view(U"\U0001F1E9\U0001F1EA")})
    clusters.push_back(fromUcs4(cluster));
  if (everyGlyph) {
    const std::vector<QString> characters = everyCharacter(fast.rawFont());
    const std::vector<QString> more = sequences(characters);
    clusters.insert(clusters.end(), characters.begin(), characters.end());
    clusters.insert(clusters.end(), more.begin(), more.end());
  }
  QList<quint32> glyphs;
  QList<QPointF> positions;
  for (size_t k = 0; k < clusters.size(); ++k) {
    EmojiFont::Shaped shaped;
    if (!fast.shape(clusters[k], shaped)) continue;
    const QPointF at(static_cast<double>(k % kAcross) * 2 * size * 2.5 + 0.37 * (k % 8),
                     static_cast<double>(k / kAcross) * 2 * size);
    for (qsizetype i = 0; i < shaped.glyphs.size(); ++i) {
      glyphs.append(shaped.glyphs[i]);
      positions.append(shaped.positions[i] + at);
    }
  }
  QGlyphRun run;
  run.setRawFont(fast.rawFont());
  run.setGlyphIndexes(glyphs);
  run.setPositions(positions);
  return run;
}

QImage blank(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  return image;
}

TEST(EmojiImages, AreThePixelsQtDrawsWhereQtDrawsThemOnceTheyArrive) {
  if (!haveEmojiFont())
    GTEST_SKIP() << "no colour emoji font (Debian package fonts-noto-color-emoji)";
  // The zoom's smallest and largest sizes, and two between.
  for (float size : {units::kTextSize, 8.0f, 31.0f, 48.0f}) {
    SCOPED_TRACE(size);
    std::unique_ptr<EmojiFont> fast = EmojiFont::open(emojiFont(size));
    if (!fast) GTEST_SKIP() << "the colour emoji font is no bitmap font: Qt draws it itself";
    const QGlyphRun run = sampleRun(*fast, size, size == units::kTextSize);
    const QPointF baseline(8, 3 * size);
    const int width = static_cast<int>(kAcross * 5 * size + 16);
    const int height = static_cast<int>(run.positions().constLast().y() + 5 * size);
    QImage expected = blank(width, height);
    {
      QPainter painter(&expected);
      painter.drawGlyphRun(baseline, run);
    }
    EmojiImages images(*fast, size);
    int arrivals = 0;
    images.setArrived([&] { ++arrivals; });
    QImage drawn = blank(width, height);
    {
      QPainter painter(&drawn);
      // The first frame has no images yet: it leaves the glyphs out and asks for them.
      EXPECT_FALSE(images.draw(painter, baseline, run));
      images.flush();
    }
    EXPECT_EQ(drawn, blank(width, height));
    QElapsedTimer waited;
    waited.start();
    bool all = false;
    while (!all && waited.elapsed() < 20'000) {
      while (arrivals == 0 && waited.elapsed() < 20'000) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
      }
      arrivals = 0;
      drawn = blank(width, height);
      QPainter painter(&drawn);
      all = images.draw(painter, baseline, run);
      images.flush();
    }
    ASSERT_TRUE(all) << "the images did not come";
    EXPECT_EQ(drawn, expected);
    // Under a scale the font's own pixels are not the glyphs Qt draws: Qt draws them.
    QImage scaledExpected = blank(width, height);
    QImage scaledDrawn = blank(width, height);
    {
      QPainter a(&scaledExpected);
      a.scale(1.5, 1.5);
      a.drawGlyphRun(baseline / 1.5, run);
      QPainter b(&scaledDrawn);
      b.scale(1.5, 1.5);
      EXPECT_TRUE(images.draw(b, baseline / 1.5, run));
    }
    EXPECT_EQ(scaledDrawn, scaledExpected);
    if (size != 31.0f) continue;
    // Idle workers end; a new glyph starts one again.
    waited.restart();
    while (waited.elapsed() < 400) {
      QCoreApplication::processEvents();
      QThread::msleep(5);
    }
    EmojiFont::Shaped more;
    ASSERT_TRUE(fast->shape(QStringLiteral("\U0001F680"), more));
    QGlyphRun rocket = run;
    rocket.setGlyphIndexes(more.glyphs);
    rocket.setPositions(more.positions);
    arrivals = 0;
    for (int frame = 0; frame < 2; ++frame) {
      QImage later = blank(width, height);
      QPainter painter(&later);
      EXPECT_EQ(images.draw(painter, baseline, rocket), frame == 1);
      images.flush();
      waited.restart();
      while (arrivals == 0 && waited.elapsed() < 20'000) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
      }
    }
  }
}

}  // namespace
}  // namespace toolkit
