#include "toolkit/fonts/shaped_line.h"

#include <QRawFont>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <limits>

#include "toolkit/fonts/drawn_text.h"
#include "toolkit/text/char_classes.h"
#include "toolkit/text/utf8_decode.h"
#include "toolkit/text/wrap.h"

namespace toolkit {

Qt::LayoutDirection lineDirection(std::string_view text, size_t begin, size_t end) {
  int isolates = 0;
  for (size_t i = begin, length = 0; i < end; i += length) {
    char32_t c = decodeUtf8At(text, i, length);
    switch (QChar::direction(static_cast<char32_t>(c))) {
      case QChar::DirLRI:
      case QChar::DirRLI:
      case QChar::DirFSI:
      case QChar::DirLRE:
      case QChar::DirRLE:
      case QChar::DirLRO:
      case QChar::DirRLO:
        ++isolates;
        break;
      case QChar::DirPDI:
      case QChar::DirPDF:
        if (isolates > 0) --isolates;
        break;
      case QChar::DirL:
        if (isolates == 0) return Qt::LeftToRight;
        break;
      case QChar::DirR:
      case QChar::DirAL:
        if (isolates == 0) return Qt::RightToLeft;
        break;
      default:
        break;
    }
  }
  return Qt::LeftToRight;
}

ShapedLine::ShapedLine(std::string_view text, size_t begin, size_t end,
                       Qt::LayoutDirection direction, const QFont& font, EmojiClusters& emoji,
                       QString lead, QString trail)
    : lead_(std::move(lead)),
      trail_(std::move(trail)),
      begin_(begin),
      direction_(direction),
      font_(font),
      emoji_(emoji.emoji()),
      spaceAdvance_(emoji.spaceAdvance()) {
  DrawnText drawn = drawnText(text, begin, end, /*paragraphs=*/true);
  unitOfByte_.assign(end - begin + 1, -1);
  for (size_t u = drawn.byteOfUnit.size(); u-- > 0;)
    unitOfByte_[drawn.byteOfUnit[u] - begin] = static_cast<int>(u);
  clusterEnds_ = std::move(drawn.clusterEnds);
  layOutClusters(drawn, text, emoji);
}

void ShapedLine::layOutClusters(const DrawnText& drawn, std::string_view text,
                                EmojiClusters& emoji) {
  text_.reserve(drawn.units.size());
  // The characters of drawn from unit from on, bytes [b0, b1), move to where text_ ends: all
  // to unit to (a placeholder), or, with to < 0, each as far from there as it was from from.
  auto moveBytes = [this](size_t b0, size_t b1, int from, int to) {
    for (size_t b = b0; b < b1; ++b) {
      int& unit = unitOfByte_[b - begin_];
      if (unit >= 0) unit = to < 0 ? unit - from + static_cast<int>(text_.size()) : to;
    }
  };
  for (size_t k = 0; k < clusterEnds_.size(); ++k) {
    const auto [from, at] = drawn.clusterUnits[k];
    size_t clusterBegin = k == 0 ? begin_ : clusterEnds_[k - 1];
    size_t clusterEnd = clusterEnds_[k];
    std::string_view cluster = text.substr(clusterBegin, clusterEnd - clusterBegin);
    const bool emojiCluster = isEmojiCluster(cluster);
    QChar::Direction direction = QChar::DirON;
    if (emojiCluster) {
      size_t length = 0;
      direction = QChar::direction(static_cast<char32_t>(decodeUtf8At(cluster, 0, length)));
    }
    size_t firstLength = 0;
    const char32_t first = decodeUtf8At(cluster, 0, firstLength);
    if (!emojiCluster && !emoji.drawnByQt(first)) {
      // A cluster of a script Qt draws as boxes: a placeholder in the cluster's direction,
      // and the glyphs of the font that has it.
      const QChar::Direction own = QChar::direction(first);
      const bool rtl = own == QChar::DirR || own == QChar::DirAL;
      Placeholder p;
      p.unit = static_cast<int>(text_.size());
      p.units = 3;
      p.cluster = emoji.inTextFont(drawn.units.mid(from, at - from));
      moveBytes(clusterBegin, clusterEnd, from, p.unit);
      const QChar mark(rtl ? 0x200F : 0x200E);
      text_.append(mark);
      text_.append(QChar(u' '));
      text_.append(mark);
      placeholders_.push_back(std::move(p));
    } else if (emojiCluster && (direction == QChar::DirON || direction == QChar::DirL)) {
      // The placeholder takes the cluster's place in the order of the line: a neutral space,
      // or one held left to right by the marks around it.
      Placeholder p;
      p.unit = static_cast<int>(text_.size());
      p.units = direction == QChar::DirL ? 3 : 1;
      p.cluster = emoji.get(drawn.units.mid(from, at - from));
      moveBytes(clusterBegin, clusterEnd, from, p.unit);
      if (p.units == 3) text_.append(QChar(0x200E));
      text_.append(QChar(u' '));
      if (p.units == 3) text_.append(QChar(0x200E));
      placeholders_.push_back(std::move(p));
    } else {
      const int start = static_cast<int>(text_.size());
      moveBytes(clusterBegin, clusterEnd, from, -1);
      text_.append(QStringView(drawn.units).mid(from, at - from));
      // Other emoji clusters (keycaps, whose digit orders them) are laid out in the emoji font.
      if (emojiCluster) {
        const int stop = static_cast<int>(text_.size());
        if (!emojiUnits_.empty() && emojiUnits_.back().second == start) {
          emojiUnits_.back().second = stop;
        } else {
          emojiUnits_.emplace_back(start, stop);
        }
      }
    }
  }
  unitOfByte_.back() = static_cast<int>(text_.size());
}

size_t ShapedLine::firstNotFitting(double wrapWidth) const {
  if (clusterEnds_.empty()) return 0;
  std::vector<const Placeholder*> placeholders;
  placeholders.reserve(placeholders_.size());
  for (const Placeholder& p : placeholders_) placeholders.push_back(&p);
  std::vector<double> spaces(placeholders.size(), spaceAdvance_);
  std::unique_ptr<QTextLayout> layout =
      layOut(0, static_cast<int>(text_.size()), placeholders, spaces, wrapWidth);
  if (layout->lineCount() == 0) return 0;
  if (layout->lineCount() == 1) return clusterEnds_.size();
  const int fits = layout->lineAt(0).textLength() - lead();
  // The first cluster that ends past what fits.
  size_t lo = 0, hi = clusterEnds_.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (unitAt(clusterEnds_[mid]) > fits) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

std::unique_ptr<QTextLayout> ShapedLine::layoutRow(size_t begin, size_t end) const {
  const int from = unitAt(begin);
  const int to = unitAt(end);
  std::vector<const Placeholder*> placeholders;
  for (const Placeholder& p : placeholders_) {
    if (p.unit >= from && p.unit < to) placeholders.push_back(&p);
  }
  // Each placeholder's space as Qt lays it out: Qt takes it from the font of the script around
  // it, which need not be the text font, so a space of another width is found and made up for.
  std::vector<double> spaces(placeholders.size(), spaceAdvance_);
  std::unique_ptr<QTextLayout> layout = layOut(from, to, placeholders, spaces);
  if (placeholders.empty() || layout->lineCount() == 0) return layout;
  const QTextLine line = layout->lineAt(0);
  bool again = false;
  for (size_t i = 0; i < placeholders.size(); ++i) {
    const QList<QGlyphRun> runs = line.glyphRuns(placeholders[i]->space() - from + lead(), 1);
    if (runs.isEmpty() || runs[0].glyphIndexes().isEmpty()) continue;
    const double space = runs[0].rawFont().advancesForGlyphIndexes(runs[0].glyphIndexes())[0].x();
    if (space != spaces[i]) {
      spaces[i] = space;
      again = true;
    }
  }
  return again ? layOut(from, to, placeholders, spaces) : std::move(layout);
}

std::unique_ptr<QTextLayout> ShapedLine::layOut(int from, int to,
                                                const std::vector<const Placeholder*>& placeholders,
                                                const std::vector<double>& spaces,
                                                double wrapWidth) const {
  // The controls still open where the row starts come first and a mark of what follows it
  // last, so that it reads as it does within its paragraph.
  auto layout = std::make_unique<QTextLayout>(lead_ + text_.mid(from, to - from) + trail_, font_);
  QList<QTextLayout::FormatRange> formats;
  for (auto [a, b] : emojiUnits_) {
    int s = std::max(a, from), e = std::min(b, to);
    if (s >= e) continue;
    QTextLayout::FormatRange range;
    range.start = s - from + lead();
    range.length = e - s;
    range.format.setFont(emoji_);
    formats.append(range);
  }
  for (size_t i = 0; i < placeholders.size(); ++i) {
    QTextLayout::FormatRange range;
    range.start = placeholders[i]->space() - from + lead();
    range.length = 1;
    range.format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    range.format.setFontLetterSpacing(placeholders[i]->cluster.advance - spaces[i]);
    formats.append(range);
  }
  std::sort(formats.begin(), formats.end(),
            [](const auto& a, const auto& b) { return a.start < b.start; });
  layout->setFormats(formats);
  QTextOption option;
  option.setWrapMode(wrapWidth > 0 ? QTextOption::WrapAnywhere : QTextOption::NoWrap);
  option.setTextDirection(direction_);
  // Rows stay left-aligned whatever their direction.
  option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
  layout->setTextOption(option);
  layout->setCacheEnabled(true);
  layout->beginLayout();
  QTextLine line = layout->createLine();
  if (line.isValid()) {
    line.setLineWidth(wrapWidth > 0 ? wrapWidth : 1e6);
    line.setPosition(QPointF(0, 0));
  }
  // Measuring a window needs only where its first row would end.
  if (wrapWidth > 0 && line.isValid() && line.textLength() < layout->text().size())
    layout->createLine();
  layout->endLayout();
  return layout;
}

const QTextLayout& ShapedLine::laidOut(size_t begin, size_t end) const {
  uint64_t key = (static_cast<uint64_t>(begin - begin_) << 32) | (end - begin_);
  auto& layout = layouts_[key];
  if (!layout) layout = layoutRow(begin, end);
  return *layout;
}

double ShapedLine::rowWidth(size_t begin, size_t end) const {
  const QTextLayout& layout = laidOut(begin, end);
  if (layout.lineCount() == 0) return 0;
  QTextLine line = layout.lineAt(0);
  return std::max(line.naturalTextWidth(), line.horizontalAdvance());
}

double ShapedLine::xOf(size_t begin, size_t end, size_t byte) const {
  const QTextLayout& layout = laidOut(begin, end);
  if (layout.lineCount() == 0) return 0;
  while (byte > begin && unitAt(byte) < 0) --byte;  // the start of its character
  return layout.lineAt(0).cursorToX(unitAt(byte) - unitAt(begin) + lead());
}

std::pair<double, double> ShapedLine::spanX(size_t begin, size_t end, size_t from,
                                            size_t to) const {
  const QTextLayout& layout = laidOut(begin, end);
  if (layout.lineCount() == 0 || from >= to) return {0, 0};
  while (from > begin && unitAt(from) < 0) --from;
  while (to < end && unitAt(to) < 0) ++to;
  const int a = unitAt(from) - unitAt(begin) + lead();
  const int b = unitAt(to) - unitAt(begin) + lead();
  // The glyphs Qt laid out for those characters, as drawn: each from its place to its advance.
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  for (const QGlyphRun& run : layout.lineAt(0).glyphRuns(a, b - a)) {
    const QList<QPointF> at = run.positions();
    const QList<QPointF> advances = run.rawFont().advancesForGlyphIndexes(run.glyphIndexes());
    for (qsizetype i = 0; i < at.size() && i < advances.size(); ++i) {
      low = std::min(low, at[i].x());
      high = std::max(high, at[i].x() + advances[i].x());
    }
  }
  if (low > high) return {0, 0};
  return {low, high};
}

size_t ShapedLine::byteAt(size_t begin, size_t end, double x) const {
  const QTextLayout& layout = laidOut(begin, end);
  if (layout.lineCount() == 0) return begin;
  const int unit =
      unitAt(begin) + layout.lineAt(0).xToCursor(x, QTextLine::CursorOnCharacter) - lead();
  for (size_t b = begin; b < end; ++b) {
    if (unitAt(b) >= unit) return b;
  }
  return end;
}

QList<QGlyphRun> ShapedLine::rowGlyphs(size_t begin, size_t end) const {
  const QTextLayout& layout = laidOut(begin, end);
  if (layout.lineCount() == 0) return {};
  const QTextLine line = layout.lineAt(0);
  const int from = unitAt(begin);
  const int to = unitAt(end);
  QList<QGlyphRun> runs;
  auto appendLaidOut = [&](int a, int b) {
    if (a >= b) return;
    for (QGlyphRun& run : line.glyphRuns(a - from + lead(), b - a)) {
      QList<QPointF> positions = run.positions();
      for (QPointF& p : positions) p.ry() -= line.ascent();
      run.setPositions(positions);
      runs.append(run);
    }
  };
  // The glyphs Qt laid out, and in place of each placeholder its cluster's glyphs.
  int at = from;
  for (const Placeholder& p : placeholders_) {
    if (p.unit < from || p.unit >= to) continue;
    appendLaidOut(at, p.unit);
    const QList<QGlyphRun> space = line.glyphRuns(p.space() - from + lead(), 1);
    const double x =
        space.isEmpty() || space[0].positions().isEmpty() ? 0 : space[0].positions()[0].x();
    for (QGlyphRun run : p.cluster.runs) {
      QList<QPointF> positions = run.positions();
      for (QPointF& pos : positions) pos.rx() += x;
      run.setPositions(positions);
      runs.append(run);
    }
    at = p.unit + p.units;
  }
  appendLaidOut(at, to);
  return runs;
}

size_t wrapShaped(std::string_view text, size_t end, size_t from, size_t budget, double wrapWidth,
                  Qt::LayoutDirection direction, const QFont& font, EmojiClusters& emoji,
                  std::vector<Row>& rows) {
  size_t pos = from;
  size_t window = 1024;
  while (pos < end && pos - from < std::max<size_t>(budget, 1)) {
    const size_t windowEnd = cutAtCharacter(text, end - pos <= window ? end : pos + window, end);
    ShapedLine line(text, pos, windowEnd, direction, font, emoji);
    const std::vector<size_t>& ends = line.clusterEnds();
    const size_t n = ends.size();
    // The last cluster of a window cut short may go on past it.
    const size_t usable = windowEnd == end ? n : (n > 0 ? n - 1 : 0);
    auto startOf = [&](size_t c) { return c == 0 ? pos : ends[c - 1]; };
    // Qt's break among the window's clusters is a first guess; the row laid out alone, as it
    // is drawn, decides.
    const size_t limit = windowEnd == end ? n : usable;
    size_t k = limit > 0 ? std::min(line.firstNotFitting(wrapWidth), limit) : 0;
    // Placeholders are laid out at a guess of their space's width among the window's
    // clusters: with them, the row may take more than Qt's break says.
    for (int tries = 0; tries < 4 && line.hasPlaceholders() && k < limit &&
                        line.rowWidth(pos, ends[k]) <= wrapWidth;
         ++tries)
      ++k;
    for (int tries = 0; tries < 4 && k > 0 && line.rowWidth(pos, startOf(k)) > wrapWidth; ++tries)
      --k;
    if (k >= limit) {
      if (windowEnd == end && k == n) {
        rows.push_back({pos, end});
        return end;
      }
      window *= 2;  // the row goes on past the window
      continue;
    }
    size_t space = n;
    for (size_t j = k + 1; j-- > 0;) {
      if (isWrapSpaceUnit(text, startOf(j), ends[j])) {
        space = j;
        break;
      }
    }
    size_t rowEnd = 0;
    size_t next = 0;
    if (space != n && space != 0 && line.rowWidth(pos, startOf(space)) <= wrapWidth) {
      rowEnd = startOf(space);  // the white space is shown on neither row
      next = ends[space];
    } else if (space == 0) {
      rowEnd = next = ends[0];  // a white space that begins a row stands alone
    } else {
      rowEnd = next = startOf(k == 0 ? 1 : k);  // at least one cluster a row
    }
    rows.push_back({pos, rowEnd});
    // The next window: about twice this row.
    window = std::max<size_t>(512, (next - pos) * 3 / 2 + 64);
    pos = next;
  }
  return pos;
}

}  // namespace toolkit
