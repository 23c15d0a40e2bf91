#include "toolkit/fonts/font_runs.h"

#include <QRawFont>
#include <QTextLayout>
#include <algorithm>

namespace toolkit {

namespace {

// Characters whose font Qt takes from the character before them, or that it draws from no
// font at all.
bool takesNeighboursFont(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return true;
  if ((c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF)) return true;
  switch (QChar::category(c)) {
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Other_PrivateUse:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return true;
    default:
      return false;
  }
}

}  // namespace

FontRuns::FontRuns(const QFont& text) : text_(text) {}

FontRuns::Laid FontRuns::alone(const QString& text, const QFont& font) {
  Laid laid;
  QTextLayout layout(text, font);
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
  if (!line.isValid()) return laid;
  laid.advance = std::max(line.naturalTextWidth(), line.horizontalAdvance());
  const double ascent = line.ascent();
  laid.runs = layout.glyphRuns();
  for (QGlyphRun& run : laid.runs) {
    QList<QPointF> positions = run.positions();
    for (QPointF& p : positions) p.ry() -= ascent;
    run.setPositions(positions);
  }
  return laid;
}

int16_t FontRuns::fontOf(char32_t c) {
  auto known = charFont_.constFind(c);
  if (known != charFont_.constEnd()) return *known;
  int16_t index = kWithNeighbours;
  if (!takesNeighboursFont(c)) {
    const QString s = QString::fromUcs4(&c, 1);
    const Laid laid = alone(s, text_);
    if (laid.runs.size() == 1 && laid.runs[0].glyphIndexes().size() == 1 &&
        laid.runs[0].glyphIndexes()[0] != 0) {
      const QRawFont raw = laid.runs[0].rawFont();
      auto same = std::find_if(fonts_.begin(), fonts_.end(), [&](const QFont& f) {
        return f.family() == raw.familyName() && f.styleName() == raw.styleName();
      });
      if (same == fonts_.end() && fonts_.size() < 1024) {
        QFont face = text_;
        face.setFamilies({raw.familyName()});
        face.setStyleName(raw.styleName());
        face.setStyleStrategy(QFont::NoFontMerging);
        same = fonts_.insert(fonts_.end(), face);
      }
      // The face alone must draw the character as Qt's fallback did.
      if (same != fonts_.end()) {
        const Laid there = alone(s, *same);
        if (there.runs.size() == 1 && there.runs[0].glyphIndexes() == laid.runs[0].glyphIndexes() &&
            there.runs[0].positions() == laid.runs[0].positions() &&
            there.advance == laid.advance) {
          index = static_cast<int16_t>(same - fonts_.begin());
          single_.insert(c, there);
        }
      }
    }
  }
  charFont_.insert(c, index);
  return index;
}

bool FontRuns::layOut(const QString& cluster, Laid& laid) {
  laid = Laid{};
  const QList<uint> chars = QStringView(cluster).toUcs4();
  if (primary_ == kUnknown) primary_ = fontOf(U'a');
  // Qt picks fonts for a run of one script from that script's list: a character laid out
  // alone is laid out from its own script's, the same one only when the whole cluster is of
  // that script (not marks of no script of their own, which Qt lays out in the script of their
  // base).
  const QChar::Script script = chars.isEmpty() ? QChar::Script_Unknown : QChar::script(chars[0]);
  if (script <= QChar::Script_Common) return false;
  std::vector<int16_t> fonts(static_cast<size_t>(chars.size()));
  for (qsizetype i = 0; i < chars.size(); ++i) {
    if (QChar::script(chars[i]) != script) return false;
    fonts[static_cast<size_t>(i)] = fontOf(chars[i]);
    if (fonts[static_cast<size_t>(i)] < 0) return false;
  }
  for (qsizetype i = 0; i < chars.size();) {
    const int16_t font = fonts[static_cast<size_t>(i)];
    qsizetype j = i + 1;
    while (j < chars.size() && fonts[static_cast<size_t>(j)] == font) ++j;
    // All of it in the text font's own face: Qt finds no font for it, and lays it out as
    // cheaply.
    if (i == 0 && j == chars.size() && font == primary_) return false;
    Laid run;
    if (j - i == 1) {
      run = single_.value(chars[i]);
    } else {
      const QList<uint> part = chars.mid(i, j - i);
      run =
          alone(QString::fromUcs4(reinterpret_cast<const char32_t*>(part.constData()), part.size()),
                fonts_[static_cast<size_t>(font)]);
    }
    for (QGlyphRun r : run.runs) {
      QList<QPointF> positions = r.positions();
      for (QPointF& p : positions) p.rx() += laid.advance;
      r.setPositions(positions);
      laid.runs.append(r);
    }
    laid.advance += run.advance;
    i = j;
  }
  return !chars.isEmpty();
}

}  // namespace toolkit
