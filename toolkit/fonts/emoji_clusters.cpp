#include "toolkit/fonts/emoji_clusters.h"

#include <QTextLayout>
#include <algorithm>

namespace toolkit {

namespace {

// Clusters kept; past this many the store starts again.
constexpr qsizetype kKept = 16384;

QTextLine layOutAlone(QTextLayout& layout) {
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (line.isValid()) {
    line.setLineWidth(1e6);
    line.setPosition(QPointF(0, 0));
  }
  layout.endLayout();
  return line;
}

}  // namespace

EmojiClusters::EmojiClusters(const QFont& font, const QFont& emoji) : font_(font), emoji_(emoji) {
  QTextLayout space(QStringLiteral(" "), font);
  QTextLine line = layOutAlone(space);
  spaceAdvance_ = line.isValid() ? line.horizontalAdvance() : 0;
}

EmojiClusters::Cluster EmojiClusters::get(const QString& cluster, const QFont& font,
                                          QHash<QString, Cluster>& kept) {
  auto found = kept.constFind(cluster);
  if (found != kept.constEnd()) return *found;
  Cluster c;
  QTextLayout layout(cluster, font);
  QTextLine line = layOutAlone(layout);
  if (line.isValid()) {
    c.advance = std::max(line.naturalTextWidth(), line.horizontalAdvance());
    const double ascent = line.ascent();
    c.runs = layout.glyphRuns();
    for (QGlyphRun& run : c.runs) {
      QList<QPointF> positions = run.positions();
      for (QPointF& p : positions) p.ry() -= ascent;
      run.setPositions(positions);
    }
  }
  if (kept.size() >= kKept) kept.clear();
  kept.insert(cluster, c);
  return c;
}

}  // namespace toolkit
