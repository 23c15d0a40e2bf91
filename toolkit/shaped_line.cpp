#include "toolkit/shaped_line.h"

#include <QTextBoundaryFinder>
#include <algorithm>

#include "toolkit/char_classes.h"
#include "toolkit/utf8_decode.h"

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
                       Qt::LayoutDirection direction, const QFont& font, const QFont& emoji)
    : begin_(begin), direction_(direction), font_(font), emoji_(emoji) {
  unitOfByte_.assign(end - begin + 1, -1);
  std::vector<size_t> byteOfUnit;
  text_.reserve(static_cast<qsizetype>(end - begin));
  for (size_t i = begin, length = 0; i < end; i += length) {
    char32_t c = asDrawn(decodeUtf8At(text, i, length));
    unitOfByte_[i - begin] = static_cast<int>(text_.size());
    // Qt splits an emoji sequence at an emoji selector that comes before a joiner (the rainbow
    // flag would show as a white flag and a rainbow); the font's sequences take it without.
    if (c == 0xFE0F && i + length + 3 <= end && text.substr(i + length, 3) == "\u200D") continue;
    if (c >= 0x10000) {
      text_.append(QChar(QChar::highSurrogate(c)));
      text_.append(QChar(QChar::lowSurrogate(c)));
      byteOfUnit.push_back(i);
    } else {
      text_.append(QChar(static_cast<char16_t>(c)));
    }
    byteOfUnit.push_back(i);
  }
  unitOfByte_[end - begin] = static_cast<int>(text_.size());
  byteOfUnit.push_back(end);

  QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text_);
  int from = 0;
  for (int at = clusters.toNextBoundary(); at > 0; at = clusters.toNextBoundary()) {
    size_t clusterBegin = byteOfUnit[static_cast<size_t>(from)];
    size_t clusterEnd = byteOfUnit[static_cast<size_t>(at)];
    // A cluster never ends inside a character: an invalid byte is a character of its own.
    if (clusterEnd <= clusterBegin) continue;
    clusterEnds_.push_back(clusterEnd);
    if (isEmojiCluster(text.substr(clusterBegin, clusterEnd - clusterBegin))) {
      if (!emojiUnits_.empty() && emojiUnits_.back().second == from) {
        emojiUnits_.back().second = at;
      } else {
        emojiUnits_.emplace_back(from, at);
      }
    }
    from = at;
  }
}

std::unique_ptr<QTextLayout> ShapedLine::layoutRow(size_t begin, size_t end) const {
  int from = unitAt(begin);
  int to = unitAt(end);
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
  const double ascent = layout.lineAt(0).ascent();
  QList<QGlyphRun> runs = layout.glyphRuns();
  for (QGlyphRun& run : runs) {
    QList<QPointF> positions = run.positions();
    for (QPointF& p : positions) p.ry() -= ascent;
    run.setPositions(positions);
  }
  return runs;
}

}  // namespace toolkit
