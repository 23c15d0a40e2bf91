#include "toolkit/fonts/shaped_line.h"

#include <QRawFont>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>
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
                       QString lead, QString trail, bool paragraphs)
    : lead_(std::move(lead)),
      trail_(std::move(trail)),
      begin_(begin),
      direction_(direction),
      font_(font),
      emoji_(emoji.emoji()),
      spaceAdvance_(emoji.spaceAdvance()) {
  DrawnText drawn = drawnText(text, begin, end, paragraphs);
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
                                                const std::vector<double>& spaces) const {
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
  option.setWrapMode(QTextOption::NoWrap);
  option.setTextDirection(direction_);
  // Rows stay left-aligned whatever their direction.
  option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
  layout->setTextOption(option);
  layout->setCacheEnabled(true);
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

namespace {

// What Qt lays out at a cut inside a joined word, so that the letters either side keep the
// forms they have in the line.
constexpr char16_t kJoiner = 0x200D;
// Characters of a cut's context looked at, past the marks between the two letters.
constexpr int kJoinLook = 32;
// The bytes of a chunk laid out at once: at most 1.5 UTF-16 units a byte (a placeholder of three
// units for a two-byte character), so a chunk stays under the 4,096 units at which Qt cuts a
// layout's shaping items without context.
constexpr size_t kChunkBytes = 2700;

bool joinsForward(QChar::JoiningType t) {
  return t == QChar::Joining_Dual || t == QChar::Joining_Left || t == QChar::Joining_Causing;
}
bool joinsBackward(QChar::JoiningType t) {
  return t == QChar::Joining_Dual || t == QChar::Joining_Right || t == QChar::Joining_Causing;
}

}  // namespace

char32_t joinedAt(std::string_view text, size_t at, size_t begin, size_t end) {
  if (at <= begin || at >= end) return 0;
  QChar::JoiningType before = QChar::Joining_None;
  size_t i = at;
  for (int look = 0; look < kJoinLook && i > begin; ++look) {
    size_t start = i - 1;
    while (start > begin && isUtf8Continuation(text[start])) --start;
    size_t length = 0;
    before = QChar::joiningType(decodeUtf8At(text, start, length));
    if (before != QChar::Joining_Transparent) break;
    i = start;
  }
  if (!joinsForward(before)) return 0;
  i = at;
  for (int look = 0; look < kJoinLook && i < end; ++look) {
    size_t length = 0;
    const char32_t c = decodeUtf8At(text, i, length);
    const QChar::JoiningType after = QChar::joiningType(c);
    if (after != QChar::Joining_Transparent) return joinsBackward(after) ? c : 0;
    i += length;
  }
  return 0;
}

namespace {

// The glyphs Qt lays out for the last character of s.
QList<quint32> glyphsOfLast(const QString& s, const QFont& font, int lastUnits) {
  QTextLayout layout(s, font);
  layout.beginLayout();
  layout.createLine().setLineWidth(1e6);
  layout.endLayout();
  QList<quint32> glyphs;
  const int from = static_cast<int>(s.size()) - lastUnits;
  for (const QGlyphRun& run : layout.lineAt(0).glyphRuns(from, lastUnits))
    glyphs.append(run.glyphIndexes());
  return glyphs;
}

}  // namespace

const QString& JoinLeads::before(char32_t letter) {
  auto found = leads_.find(letter);
  if (found != leads_.end()) return found->second;
  const QChar::Direction direction = QChar::direction(letter);
  const bool rtl = direction == QChar::DirR || direction == QChar::DirAL;
  const QString joiner{QChar(kJoiner)};
  std::vector<QString> leads;
  if (rtl) {
    leads = {QString(QChar(0x200F)) + joiner, QString(QChar(0x061C)) + joiner, joiner};
  } else {
    leads = {QString(QChar(0x200E)) + joiner, joiner};
  }
  const QString alone = QString::fromUcs4(&letter, 1);
  const int units = static_cast<int>(alone.size());
  const QList<quint32> isolated = glyphsOfLast(alone, font_, units);
  // The first lead after which the letter takes another form than alone: a joined one.
  QString chosen = leads.front();
  for (const QString& lead : leads) {
    if (glyphsOfLast(lead + alone, font_, units) != isolated) {
      chosen = lead;
      break;
    }
  }
  return leads_.emplace(letter, chosen).first->second;
}

std::unique_ptr<QTextLayout> ShapedLine::measuringLayout() const {
  // White space laid out as no-break spaces: Qt leaves the advance of white space that ends a
  // line out of it.
  QString measured = lead_ + text_ + trail_;
  for (QChar& c : measured) {
    if (c == u' ') c = QChar(0x00A0);
  }
  auto layout = std::make_unique<QTextLayout>(measured, font_);
  QList<QTextLayout::FormatRange> formats;
  for (auto [a, b] : emojiUnits_) {
    QTextLayout::FormatRange range;
    range.start = a + lead();
    range.length = b - a;
    range.format.setFont(emoji_);
    formats.append(range);
  }
  layout->setFormats(formats);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAnywhere);
  option.setTextDirection(direction_);
  layout->setTextOption(option);
  return layout;
}

std::vector<WrapUnit> ShapedLine::wrapUnits(std::string_view text, EmojiClusters& emoji,
                                            double wrapWidth, double rowUsed,
                                            bool rowStarted) const {
  const size_t n = clusterEnds_.size();
  if (n == 0) return {};
  if (!placeholders_.empty() || !emojiUnits_.empty()) return clusterUnits(text, emoji);
  for (size_t k = 0; k < n; ++k) {
    const size_t start = k == 0 ? begin_ : clusterEnds_[k - 1];
    if (unitAt(clusterEnds_[k]) - unitAt(start) >= kMaxClusterUnits - 1 ||
        isWrapSpaceUnit(text, start, clusterEnds_[k]))
      return clusterUnits(text, emoji);
  }
  // Each line is given the room its row has left: Qt fills it with the clusters that fit, and
  // a line given less room than its first cluster takes that one alone, which starts a row.
  std::unique_ptr<QTextLayout> layout = measuringLayout();
  std::vector<WrapUnit> units;
  double room = wrapWidth - rowUsed;
  bool started = rowStarted;
  size_t k = 0;
  const int units0 = lead();
  const int unitsEnd = units0 + static_cast<int>(text_.size());
  layout->beginLayout();
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
    // Qt's widths are in 64ths of a pixel: a room rounded up could take a cluster that does not
    // fit.
    line.setLineWidth(std::max(std::floor(room * 64) / 64, 0.01));
    const int to = std::min(line.textStart() + line.textLength(), unitsEnd) - units0;
    if (to <= 0) continue;  // the lead alone
    while (k + 1 < n && unitAt(clusterEnds_[k]) < to) ++k;
    const double advance = line.horizontalAdvance();
    units.push_back({clusterEnds_[k], advance, false});
    if (advance <= room) {
      room -= advance;
      started = true;
    } else if (started && advance <= wrapWidth) {
      room = wrapWidth - advance;  // it begins the next row
    } else {
      room = wrapWidth;  // a row of its own
      started = false;
    }
    if (k + 1 >= n) break;
    ++k;
  }
  layout->endLayout();
  return units;
}

std::vector<WrapUnit> ShapedLine::clusterUnits(std::string_view text, EmojiClusters& emoji) const {
  const size_t n = clusterEnds_.size();
  std::vector<WrapUnit> units;
  auto startOf = [&](size_t k) { return k == 0 ? begin_ : clusterEnds_[k - 1]; };
  std::unique_ptr<QTextLayout> owned = measuringLayout();
  QTextLayout& layout = *owned;
  // Lines too narrow for anything hold one cluster each, as Qt shaped it in the whole text:
  // their advances are the clusters' in context, at a small cost a line.
  std::vector<double> advance(n, 0);
  std::vector<uint8_t> glued(n, 0);  // to the cluster before: one glyph with it
  std::vector<uint8_t> alone(n, 0);  // a piece of a cluster that Qt keeps whole
  layout.beginLayout();
  size_t k = 0;
  const int units0 = lead();
  const int unitsEnd = units0 + static_cast<int>(text_.size());
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(0.01);
    const int from = std::max(line.textStart(), units0) - units0;
    const int to = std::min(line.textStart() + line.textLength(), unitsEnd) - units0;
    if (to <= from) continue;  // the lead or the trail alone
    while (k + 1 < n && unitAt(clusterEnds_[k]) <= from) ++k;
    size_t last = k;
    while (last + 1 < n && unitAt(clusterEnds_[last]) < to) ++last;
    // White space at the end of the line hangs past it, measured on its own below.
    size_t ink = last;
    while (ink > k && isWrapSpaceUnit(text, startOf(ink), clusterEnds_[ink])) --ink;
    if (ink > k && to - from > kMaxClusterUnits) {
      // A cluster too long to keep whole was cut into pieces, each laid out alone when drawn.
      for (size_t j = k; j <= ink; ++j) alone[j] = 1;
    } else {
      advance[k] += line.horizontalAdvance();
      for (size_t j = k + 1; j <= ink; ++j) glued[j] = 1;
    }
    k = last;
  }
  layout.endLayout();
  size_t p = 0;
  for (size_t j = 0; j < n; ++j) {
    const size_t start = startOf(j);
    const int u0 = unitAt(start);
    const int u1 = unitAt(clusterEnds_[j]);
    while (p < placeholders_.size() && placeholders_[p].unit < u0) ++p;
    const bool space = isWrapSpaceUnit(text, start, clusterEnds_[j]);
    if (p < placeholders_.size() && placeholders_[p].unit == u0) {
      advance[j] = placeholders_[p].cluster.advance;
      glued[j] = 0;
    } else if (alone[j] || (space && advance[j] == 0 && u1 > u0 && text_[u0] != QChar(0x00A0) &&
                            text_[u0] != u' ')) {
      advance[j] = emoji.inTextFontAdvance(text_.mid(u0, u1 - u0));
    }
    if (!units.empty() && glued[j]) {
      units.back().end = clusterEnds_[j];
      units.back().advance += advance[j];
      units.back().space = false;
    } else {
      units.push_back({clusterEnds_[j], advance[j], space});
    }
  }
  return units;
}

size_t wrapShaped(std::string_view text, size_t end, size_t from, size_t budget, double wrapWidth,
                  Qt::LayoutDirection direction, const QFont& font, EmojiClusters& emoji,
                  JoinLeads& joins, std::vector<Row>& rows) {
  size_t pos = from;  // where the row being found starts
  budget = std::max<size_t>(budget, 1);
  while (pos < end && pos - from < budget) {
    // The row's state as its units come in, from chunks laid out from its start on.
    double width = 0;
    size_t space = SIZE_MAX;  // the last white space in the row, and where it ends
    size_t spaceEnd = 0;
    size_t chunkFrom = pos;
    size_t chunkBytes = kChunkBytes;
    bool measureAgain = false;
    while (!measureAgain) {
      const size_t chunkEnd =
          cutAtCharacter(text, end - chunkFrom <= chunkBytes ? end : chunkFrom + chunkBytes, end);
      const char32_t joined = joinedAt(text, chunkFrom, 0, end);
      const QString lead = joined != 0 ? joins.before(joined) : QString();
      const ShapedLine chunk(text, chunkFrom, chunkEnd, direction, font, emoji, lead, {},
                             /*paragraphs=*/false);
      const std::vector<WrapUnit> units =
          chunk.wrapUnits(text, emoji, wrapWidth, width, chunkFrom > pos);
      // The last unit of a chunk cut short may go on past it.
      const size_t usable =
          chunkEnd == end ? units.size() : units.size() - std::min<size_t>(1, units.size());
      if (usable == 0) {
        chunkBytes *= 2;  // one cluster of many bytes (marks not drawn)
        continue;
      }
      auto startOf = [&](size_t i) { return i == 0 ? chunkFrom : units[i - 1].end; };
      size_t i = 0;
      while (i < usable) {
        const WrapUnit& u = units[i];
        const size_t start = startOf(i++);
        if (u.space) {
          space = start;
          spaceEnd = u.end;
        }
        width += u.advance;
        if (width <= wrapWidth) continue;
        // u (units[i - 1]) is the first unit that does not fit.
        size_t next = 0;
        if (space != SIZE_MAX && space != pos) {
          rows.push_back({pos, space});  // the white space is shown on neither row
          next = spaceEnd;
        } else if (space == pos) {
          rows.push_back({pos, spaceEnd});  // a white space that begins a row stands alone
          next = spaceEnd;
        } else {
          next = start == pos ? u.end : start;  // at least one unit a row
          rows.push_back({pos, next});
        }
        pos = next;
        if (pos >= end || pos - from >= budget) return pos;
        width = 0;
        space = SIZE_MAX;
        if (pos < chunkFrom) {
          measureAgain = true;  // the row began in an earlier chunk
          break;
        }
        // On from the unit that starts the next row.
        while (startOf(i) > pos) --i;
      }
      if (measureAgain) break;
      if (chunkEnd == end) {
        rows.push_back({pos, end});
        return end;
      }
      chunkFrom = units[usable - 1].end;
      chunkBytes = kChunkBytes;
    }
  }
  return pos;
}

}  // namespace toolkit
