#include "toolkit/wrap.h"

#include "toolkit/utf8_decode.h"

namespace toolkit {

bool isWrapSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

void wrapLine(std::string_view text, size_t begin, size_t end, float wrapWidth,
              const TextMeasure& measure, std::vector<Row>& rows) {
  size_t pos = begin;
  do {
    // Walk from the row's start until a character no longer fits, remembering the last white
    // space at or before it.
    float width = 0;
    size_t i = pos;
    size_t len = 0;
    size_t space = end;
    size_t spaceLen = 0;
    while (i < end) {
      char32_t c;
      bool isSpace;
      auto b0 = static_cast<unsigned char>(text[i]);
      if (b0 < 0x80) {
        // ASCII, most of any log: its white space is tab to carriage return and the space.
        c = b0;
        len = 1;
        isSpace = c == 0x20 || (c >= 0x09 && c <= 0x0D);
      } else {
        c = decodeUtf8At(text, i, len);
        isSpace = isWrapSpace(c);
      }
      if (isSpace) {
        space = i;
        spaceLen = len;
      }
      width += measure.advance(c);
      if (width > wrapWidth) break;
      i += len;
    }
    if (i >= end) {
      rows.push_back({pos, end});
      return;
    }
    if (space != end) {
      if (space != pos) {
        rows.push_back({pos, space});  // the white space itself is shown on neither row
      } else {
        rows.push_back({pos, pos + spaceLen});  // a white space that begins a row stands alone
      }
      pos = space + spaceLen;
    } else {
      // No white space to break at: break the word, keeping at least one character a row.
      size_t cut = (i == pos) ? i + len : i;
      rows.push_back({pos, cut});
      pos = cut;
    }
  } while (pos < end);
}

std::vector<Row> wrapText(std::string_view text, float wrapWidth, const TextMeasure& measure) {
  std::vector<Row> rows;
  size_t lineBegin = 0;
  while (true) {
    size_t nl = text.find('\n', lineBegin);
    size_t lineEnd = (nl == std::string_view::npos) ? text.size() : nl;
    wrapLine(text, lineBegin, lineEnd, wrapWidth, measure, rows);
    if (nl == std::string_view::npos) break;
    lineBegin = nl + 1;
  }
  return rows;
}

}  // namespace toolkit
