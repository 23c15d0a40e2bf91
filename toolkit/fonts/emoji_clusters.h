#pragma once

// Emoji clusters laid out once each. Qt measures a colour emoji by decoding its bitmap, every
// time a line holding it is laid out (some hundred microseconds an emoji), so a shaped line
// lays out a blank placeholder of the cluster's advance in its place and draws the glyphs
// kept here at the placeholder's position. An emoji cluster is shaped the same wherever it
// stands: it is a run of the emoji font of its own, which nothing next to it joins or kerns.
// A cluster of a colour bitmap font is laid out without Qt (emoji_font.h), at the places Qt
// would give it; only a cluster that font lacks a character of is laid out by Qt.

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QRawFont>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

#include "toolkit/fonts/cluster_store.h"
#include "toolkit/fonts/emoji_font.h"
#include "toolkit/fonts/font_runs.h"

namespace toolkit {

class EmojiClusters {
 public:
  EmojiClusters(const QFont& font, const QFont& emoji);
  ~EmojiClusters();

  const QFont& emoji() const { return emoji_; }
  // The colour bitmap emoji font measured without Qt, or null where Qt measures it.
  EmojiFont* emojiFont() const { return emojiFont_.get(); }
  // The advance of a space in the text font, which placeholders start from.
  double spaceAdvance() const { return spaceAdvance_; }

  struct Cluster {
    double advance = 0;
    QList<QGlyphRun> runs;  // with the left end of their baseline at 0, 0
  };
  // The cluster (UTF-16, as it is laid out) in the emoji font, laid out alone.
  Cluster get(const QString& cluster);
  // The same in the text font: clusters of lines whose clusters never join or reorder
  // (marks, jamo, pieces of long sequences) are laid out once each and drawn from here.
  // A cluster of a script that Qt will not draw from the font that has it (Qt asks fonts of
  // some scripts, Thaana among them, for substitution tables that the font has no need of,
  // and draws boxes without them) is laid out here from that font's glyphs and advances.
  Cluster inTextFont(const QString& cluster);
  // Its advance alone, as wrapping asks for it: kept clusters give it without their glyphs.
  double inTextFontAdvance(const QString& cluster);
  // Its advance, and each of its glyphs handed to visit(font, index, place), as a row drawn
  // from many clusters gathers them.
  template <class Visit>
  double inTextFontGlyphs(const QString& cluster, Visit&& visit) {
    double advance = 0;
    if (textClusters_.forEachGlyph(cluster, advance, visit)) return advance;
    const Cluster c = inTextFont(cluster);
    for (const QGlyphRun& run : c.runs) {
      const QList<quint32> indexes = run.glyphIndexes();
      const QList<QPointF> positions = run.positions();
      for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i)
        visit(run.rawFont(), indexes[i], positions[i]);
    }
    return c.advance;
  }
  // Whether Qt draws c's script from a real font.
  bool drawnByQt(char32_t c);

 private:
  // The cluster laid out alone by Qt in font.
  static Cluster laidOut(const QString& cluster, const QFont& font);

  Cluster ownLayout(const QString& cluster);

  QFont font_;
  QFont emoji_;
  std::unique_ptr<EmojiFont> emojiFont_;    // null where Qt measures the font itself
  FontRuns fontRuns_;                       // the text font's clusters, by their fonts
  std::array<int8_t, 256> scriptsDrawn_{};  // by script: 0 not known, 1 drawn, -1 boxes
  QHash<QString, QRawFont> coveringFonts_;
  // The text font's clusters: a line of different ones is laid out once, whether it is
  // wrapped or paged through (some 110 bytes a cluster of a letter under eight marks).
  static constexpr size_t kTextClusterBytes = size_t{48} << 20;
  ClusterStore textClusters_;
  double spaceAdvance_ = 0;
  QHash<QString, Cluster> clusters_;
};

}  // namespace toolkit
