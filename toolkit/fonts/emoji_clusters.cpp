#include "toolkit/fonts/emoji_clusters.h"

#include <algorithm>
#include "toolkit/fonts/fonts.h"

namespace toolkit {

namespace {

// Emoji clusters kept; past this many the store starts again.
constexpr qsizetype kKept = 16384;

// The cluster kept in kept, made by make and kept when it is not there yet.
template <typename Make>
EmojiClusters::Cluster keptOrMade(const QString& cluster,
                                  QHash<QString, EmojiClusters::Cluster>& kept, Make make) {
  auto found = kept.constFind(cluster);
  if (found != kept.constEnd()) return *found;
  EmojiClusters::Cluster c = make();
  if (kept.size() >= kKept) kept.clear();
  kept.insert(cluster, c);
  return c;
}

}  // namespace

EmojiClusters::EmojiClusters(const QFont& font, const QFont& emoji)
    : font_(font),
      emoji_(emoji),
      emojiFont_(EmojiFont::open(emoji)),
      fontRuns_(font),
      textClusters_(kTextClusterBytes) {
  spaceAdvance_ = FontRuns::alone(QStringLiteral(" "), font).advance;
}

EmojiClusters::~EmojiClusters() = default;

EmojiClusters::Cluster EmojiClusters::laidOut(const QString& cluster, const QFont& font) {
  FontRuns::Laid laid = FontRuns::alone(cluster, font);
  return Cluster{laid.advance, std::move(laid.runs)};
}

EmojiClusters::Cluster EmojiClusters::get(const QString& cluster) {
  return keptOrMade(cluster, clusters_, [&] {
    EmojiFont::Shaped shaped;
    if (!emojiFont_ || !emojiFont_->shape(cluster, shaped)) return laidOut(cluster, emoji_);
    Cluster c;
    c.advance = shaped.advance;
    QGlyphRun run;
    run.setRawFont(emojiFont_->rawFont());
    run.setGlyphIndexes(shaped.glyphs);
    run.setPositions(shaped.positions);
    c.runs.append(run);
    return c;
  });
}

bool EmojiClusters::drawnByQt(char32_t c) {
  const auto script = static_cast<size_t>(QChar::script(c)) & 0xFF;
  if (scriptsDrawn_[script] != 0) return scriptsDrawn_[script] > 0;
  const FontRuns::Laid laid = FontRuns::alone(QString::fromUcs4(&c, 1), font_);
  bool drawn = true;
  // Qt's boxes come from a font that is not valid, or from its engine of boxes, which passes
  // for a valid font that has every character but has no tables at all.
  for (const QGlyphRun& run : laid.runs) {
    drawn = drawn && run.rawFont().isValid() && !run.rawFont().fontTable("cmap").isEmpty() &&
            run.rawFont().supportsCharacter(c);
  }
  scriptsDrawn_[script] = drawn ? 1 : -1;
  return drawn;
}

EmojiClusters::Cluster EmojiClusters::inTextFont(const QString& cluster) {
  Cluster c;
  if (textClusters_.find(cluster, c.advance, c.runs)) return c;
  const char32_t first = cluster.isEmpty() ? 0 : QStringView(cluster).toUcs4().value(0);
  FontRuns::Laid laid;
  if (first != 0 && !drawnByQt(first)) {
    c = ownLayout(cluster);
  } else if (fontRuns_.layOut(cluster, laid)) {
    c = Cluster{laid.advance, std::move(laid.runs)};
  } else {
    c = laidOut(cluster, font_);
  }
  textClusters_.keep(cluster, c.advance, c.runs);
  return c;
}

double EmojiClusters::inTextFontAdvance(const QString& cluster) {
  if (const std::optional<double> advance = textClusters_.advance(cluster)) return *advance;
  return inTextFont(cluster).advance;
}

EmojiClusters::Cluster EmojiClusters::ownLayout(const QString& cluster) {
  Cluster c;
  const char32_t first = QStringView(cluster).toUcs4().value(0);
  const QString file = fontFileCovering(first);
  if (file.isEmpty()) return c;
  auto font = coveringFonts_.find(file);
  if (font == coveringFonts_.end())
    font = coveringFonts_.insert(file, QRawFont(file, font_.pixelSize()));
  if (!font->isValid()) return c;
  // The font's glyphs one after the other at their advances; its marks have none, and stand
  // over the letter before them.
  const QList<quint32> glyphs = font->glyphIndexesForString(cluster);
  const QList<QPointF> advances = font->advancesForGlyphIndexes(glyphs);
  QList<QPointF> positions;
  double x = 0;
  for (const QPointF& advance : advances) {
    positions.append(QPointF(x, 0));
    x += advance.x();
  }
  QGlyphRun run;
  run.setRawFont(*font);
  run.setGlyphIndexes(glyphs);
  run.setPositions(positions);
  c.runs.append(run);
  c.advance = x;
  return c;
}

}  // namespace toolkit
