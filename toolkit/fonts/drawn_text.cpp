#include "toolkit/fonts/drawn_text.h"

#include <QChar>
#include <QTextBoundaryFinder>

#include "toolkit/text/bidi_state.h"
#include "toolkit/text/utf8_decode.h"

namespace toolkit {

namespace {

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
      // Embeddings and overrides are drawn as isolates (bidi_state.h).
      return isolateFor(c);
  }
}

// Characters of bidi class B, which end a paragraph of the line (UAX #9 P1).
bool endsParagraph(char32_t c) {
  return c == U'\r' || c == 0x1C || c == 0x1D || c == 0x1E || c == 0x85 || c == 0x2029;
}

bool isMark(char32_t c) {
  const QChar::Category category = QChar::category(c);
  return category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing;
}

}  // namespace

DrawnText drawnText(std::string_view text, size_t begin, size_t end, bool paragraphs) {
  DrawnText d;
  d.units.reserve(static_cast<qsizetype>(end - begin));
  d.byteOfUnit.reserve(end - begin + 1);
  int marks = 0;
  for (size_t i = begin, length = 0; i < end; i += length) {
    const char32_t original = decodeUtf8At(text, i, length);
    char32_t c = asDrawn(original);
    // Qt splits an emoji sequence at an emoji selector that comes before a joiner or a keycap
    // (the rainbow flag would show as a white flag and a rainbow, 1 and the keycap as a digit
    // and a square); the font's sequences take them without it.
    if (c == 0xFE0F && i + length + 3 <= end &&
        (text.substr(i + length, 3) == "\u200D" || text.substr(i + length, 3) == "\u20E3")) {
      continue;
    }
    if (isMark(c)) {
      if (++marks > kMaxMarks) continue;
    } else {
      marks = 0;
    }
    if (c >= 0x10000) {
      d.units.append(QChar(QChar::highSurrogate(c)));
      d.units.append(QChar(QChar::lowSurrogate(c)));
      d.byteOfUnit.push_back(i);
    } else {
      d.units.append(QChar(static_cast<char16_t>(c)));
    }
    d.byteOfUnit.push_back(i);
    if (paragraphs && endsParagraph(original)) {
      // After the white space, the end of the paragraph, and the next one in its own
      // direction: Qt ends every isolate there and lays out one line.
      d.units.append(QChar(0x2029));
      d.units.append(QChar(0x2068));
      d.byteOfUnit.push_back(i);
      d.byteOfUnit.push_back(i);
    }
  }
  d.byteOfUnit.push_back(end);
  QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, d.units);
  int from = 0;
  auto add = [&](int to) {
    size_t clusterBegin = d.byteOfUnit[static_cast<size_t>(from)];
    size_t clusterEnd = d.byteOfUnit[static_cast<size_t>(to)];
    // A cluster never ends inside a character: an invalid byte is a character of its own.
    if (clusterEnd <= clusterBegin) return;
    d.clusterEnds.push_back(clusterEnd);
    d.clusterUnits.emplace_back(from, to);
    from = to;
  };
  for (qsizetype at = clusters.toNextBoundary(); at > 0; at = clusters.toNextBoundary()) {
    const int to = static_cast<int>(at);
    // Long clusters in pieces, never between the two halves of a character.
    while (to - from > kMaxClusterUnits) {
      int cut = from + kMaxClusterUnits;
      if (d.units[cut].isLowSurrogate()) --cut;
      const int before = from;
      add(cut);
      if (from == before) from = cut;  // units of bytes already counted
    }
    // A boundary among the units of one character (those added after a paragraph's end)
    // leaves them to the next cluster.
    add(to);
  }
  // Bytes past the last unit (characters not drawn) belong to the last cluster.
  if (!d.clusterEnds.empty()) {
    d.clusterEnds.back() = end;
  } else if (end > begin) {
    d.clusterEnds.push_back(end);
    d.clusterUnits.emplace_back(0, static_cast<int>(d.units.size()));
  }
  return d;
}

}  // namespace toolkit
