#include "toolkit/fonts/shaped_line.h"

#include <QRawFont>
#include <QTextBoundaryFinder>
#include <algorithm>

#include "toolkit/text/char_classes.h"
#include "toolkit/text/utf8_decode.h"

namespace toolkit {

namespace {

// What the row shows in place of a character that Qt would lay out differently from the
// log's rules: white space that Qt takes for a line or paragraph break, or for a tab stop,
// shows as a space; a carriage return is neither drawn nor measured.
char32_t asDrawn(char32_t c) {
  switch (c) {
    case U'\t':
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return U' ';
    case U'\r':
      return 0x200B;
    default:
      return c;
  }
}

}  // namespace

Qt::LayoutDirection lineDirection(std::string_view text, size_t begin, size_t end) {
  int isolates = 0;
  for (size_t i = begin, length = 0; i < end; i += length) {
    char32_t c = decodeUtf8At(text, i, length);
    switch (QChar::direction(static_cast<char32_t>(c))) {
      case QChar::DirLRI:
      case QChar::DirRLI:
      case QChar::DirFSI:
        ++isolates;
        break;
      case QChar::DirPDI:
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
                       Qt::LayoutDirection direction, const QFont& font, EmojiClusters& emoji)
    : begin_(begin),
      direction_(direction),
      font_(font),
      emoji_(emoji.emoji()),
      spaceAdvance_(emoji.spaceAdvance()) {
  unitOfByte_.assign(end - begin + 1, -1);
  std::vector<size_t> byteOfUnit;
  QString drawn;
  drawn.reserve(static_cast<qsizetype>(end - begin));
  for (size_t i = begin, length = 0; i < end; i += length) {
    char32_t c = asDrawn(decodeUtf8At(text, i, length));
    unitOfByte_[i - begin] = static_cast<int>(drawn.size());
    // Qt splits an emoji sequence at an emoji selector that comes before a joiner or a keycap
    // (the rainbow flag would show as a white flag and a rainbow, 1 and the keycap as a digit
    // and a square); the font's sequences take them without it.
    if (c == 0xFE0F && i + length + 3 <= end &&
        (text.substr(i + length, 3) == "\u200D" || text.substr(i + length, 3) == "\u20E3")) {
      continue;
    }
    if (c >= 0x10000) {
      drawn.append(QChar(QChar::highSurrogate(c)));
      drawn.append(QChar(QChar::lowSurrogate(c)));
      byteOfUnit.push_back(i);
    } else {
      drawn.append(QChar(static_cast<char16_t>(c)));
    }
    byteOfUnit.push_back(i);
  }
  unitOfByte_[end - begin] = static_cast<int>(drawn.size());
  byteOfUnit.push_back(end);
  layOutClusters(drawn, byteOfUnit, text, emoji);
}

void ShapedLine::layOutClusters(const QString& drawn, const std::vector<size_t>& byteOfUnit,
                                std::string_view text, EmojiClusters& emoji) {
  text_.reserve(drawn.size());
  // The characters of drawn from unit from on, bytes [b0, b1), move to where text_ ends: all
  // to unit to (a placeholder), or, with to < 0, each as far from there as it was from from.
  auto moveBytes = [this](size_t b0, size_t b1, int from, int to) {
    for (size_t b = b0; b < b1; ++b) {
      int& unit = unitOfByte_[b - begin_];
      if (unit >= 0) unit = to < 0 ? unit - from + static_cast<int>(text_.size()) : to;
    }
  };
  QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, drawn);
  int from = 0;
  for (int at = clusters.toNextBoundary(); at > 0; at = clusters.toNextBoundary()) {
    size_t clusterBegin = byteOfUnit[static_cast<size_t>(from)];
    size_t clusterEnd = byteOfUnit[static_cast<size_t>(at)];
    // A cluster never ends inside a character: an invalid byte is a character of its own.
    if (clusterEnd <= clusterBegin) continue;
    clusterEnds_.push_back(clusterEnd);
    std::string_view cluster = text.substr(clusterBegin, clusterEnd - clusterBegin);
    const bool emojiCluster = isEmojiCluster(cluster);
    QChar::Direction direction = QChar::DirON;
    if (emojiCluster) {
      size_t length = 0;
      direction = QChar::direction(static_cast<char32_t>(decodeUtf8At(cluster, 0, length)));
    }
    if (emojiCluster && (direction == QChar::DirON || direction == QChar::DirL)) {
      // The placeholder takes the cluster's place in the order of the line: a neutral space,
      // or one held left to right by the marks around it.
      Placeholder p;
      p.unit = static_cast<int>(text_.size());
      p.units = direction == QChar::DirL ? 3 : 1;
      p.cluster = emoji.get(drawn.mid(from, at - from));
      moveBytes(clusterBegin, clusterEnd, from, p.unit);
      if (p.units == 3) text_.append(QChar(0x200E));
      text_.append(QChar(u' '));
      if (p.units == 3) text_.append(QChar(0x200E));
      placeholders_.push_back(std::move(p));
    } else {
      const int start = static_cast<int>(text_.size());
      moveBytes(clusterBegin, clusterEnd, from, -1);
      text_.append(QStringView(drawn).mid(from, at - from));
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
    from = at;
  }
  unitOfByte_.back() = static_cast<int>(text_.size());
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
    const QList<QGlyphRun> runs = line.glyphRuns(placeholders[i]->space() - from, 1);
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
                                                const std::vector<double>& spaces) const {
  auto layout = std::make_unique<QTextLayout>(text_.mid(from, to - from), font_);
  QList<QTextLayout::FormatRange> formats;
  for (auto [a, b] : emojiUnits_) {
    int s = std::max(a, from), e = std::min(b, to);
    if (s >= e) continue;
    QTextLayout::FormatRange range;
    range.start = s - from;
    range.length = e - s;
    range.format.setFont(emoji_);
    formats.append(range);
  }
  for (size_t i = 0; i < placeholders.size(); ++i) {
    QTextLayout::FormatRange range;
    range.start = placeholders[i]->space() - from;
    range.length = 1;
    range.format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    range.format.setFontLetterSpacing(placeholders[i]->cluster.advance - spaces[i]);
    formats.append(range);
  }
  std::sort(formats.begin(), formats.end(),
            [](const auto& a, const auto& b) { return a.start < b.start; });
  layout->setFormats(formats);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  option.setTextDirection(direction_);
  // Rows stay left-aligned whatever their direction.
  option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
  layout->setTextOption(option);
  layout->beginLayout();
  QTextLine line = layout->createLine();
  if (line.isValid()) {
    line.setLineWidth(1e6);
    line.setPosition(QPointF(0, 0));
  }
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

QList<QGlyphRun> ShapedLine::rowGlyphs(size_t begin, size_t end) const {
  const QTextLayout& layout = laidOut(begin, end);
  if (layout.lineCount() == 0) return {};
  const QTextLine line = layout.lineAt(0);
  const int from = unitAt(begin);
  const int to = unitAt(end);
  QList<QGlyphRun> runs;
  auto appendLaidOut = [&](int a, int b) {
    if (a >= b) return;
    for (QGlyphRun& run : line.glyphRuns(a - from, b - a)) {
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
    const QList<QGlyphRun> space = line.glyphRuns(p.space() - from, 1);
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

}  // namespace toolkit
