#include "toolkit/fonts/emoji_clusters.h"

#include <QTextLayout>
#include <algorithm>

namespace toolkit {

namespace {

// Clusters kept; past this many the store starts again.
constexpr qsizetype kKept = 4096;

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

EmojiClusters::EmojiClusters(const QFont& font, const QFont& emoji) : emoji_(emoji) {
  QTextLayout space(QStringLiteral(" "), font);
  QTextLine line = layOutAlone(space);
  spaceAdvance_ = line.isValid() ? line.horizontalAdvance() : 0;
}

EmojiClusters::Cluster EmojiClusters::get(const QString& cluster) {
  auto found = clusters_.constFind(cluster);
  if (found != clusters_.constEnd()) return *found;
  Cluster c;
  QTextLayout layout(cluster, emoji_);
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
  if (clusters_.size() >= kKept) clusters_.clear();
  clusters_.insert(cluster, c);
  return c;
}

}  // namespace toolkit
