#include "toolkit/text/wrap.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "toolkit/text/utf8_decode.h"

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

bool isWrapSpaceUnit(std::string_view text, size_t begin, size_t end) {
  size_t length = 0;
  const char32_t c = decodeUtf8At(text, begin, length);
  return begin + length == end && isWrapSpace(c);
}

namespace {

// ASCII white space: tab to carriage return and the space, as bits of a mask.
constexpr uint64_t kAsciiSpaces = (uint64_t{1} << 0x20) | (uint64_t{0x1F} << 0x09);

bool isAsciiSpace(unsigned char c) { return ((kAsciiSpaces >> (c & 63)) & (c < 64)) != 0; }

// Widths as the measure gives them, added in float in the order of the text: the definition.
struct PixelWidths {
  using Width = float;
  static constexpr bool kWholeSteps = false;
  const TextMeasure& measure;
  float limit;
  float ascii(unsigned char c) const { return measure.advance(c); }
  float of(char32_t c) const { return measure.advance(c); }
};

// Widths in whole steps of 1/256 pixel (TextMeasure::inWholeSteps): the same sums, exactly,
// without the latency of a float addition for every byte.
struct StepWidths {
  using Width = int64_t;
  static constexpr bool kWholeSteps = true;
  const TextMeasure& measure;
  int64_t limit;
  int64_t ascii(unsigned char c) const { return measure.asciiSteps(c); }
  int64_t of(char32_t c) const { return measure.steps(c); }
  // Of eight ASCII characters.
  int64_t ascii8(const unsigned char* p) const {
    return (int64_t{measure.asciiSteps(p[0])} + measure.asciiSteps(p[1])) +
           (int64_t{measure.asciiSteps(p[2])} + measure.asciiSteps(p[3])) +
           (int64_t{measure.asciiSteps(p[4])} + measure.asciiSteps(p[5])) +
           (int64_t{measure.asciiSteps(p[6])} + measure.asciiSteps(p[7]));
  }
};

// Whether the eight bytes at p are all ASCII.
bool allAscii8(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080u) == 0;
}

struct Decoded {
  char32_t c;
  size_t length;
};

// Out of the loop, so that the walk keeps its position in a register.
Decoded decodeAt(std::string_view text, size_t pos) {
  Decoded d{};
  d.c = decodeUtf8At(text, pos, d.length);
  return d;
}

// The last ASCII white space in text[from, to), or none when it holds none.
size_t lastAsciiSpace(std::string_view text, size_t from, size_t to, size_t none) {
  for (size_t q = to; q > from; --q) {
    if (isAsciiSpace(static_cast<unsigned char>(text[q - 1]))) return q - 1;
  }
  return none;
}

// Adds to width the blocks of eight ASCII characters from text[i] on, as long as each block
// fits whole, and returns where the walk goes on character by character. Only where widths
// are whole steps, whose sums are exact in any order; and as steps are never negative, eight
// characters that fit together fit one by one.
template <typename Widths>
size_t addFittingAsciiBlocks(const Widths& widths, std::string_view text, size_t i, size_t end,
                             typename Widths::Width& width) {
  if constexpr (Widths::kWholeSteps) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    while (end - i >= 8 && allAscii8(bytes + i)) {
      const auto block = widths.ascii8(bytes + i);
      if (width + block > widths.limit) break;
      width += block;
      i += 8;
    }
  }
  return i;
}

// The rows of the line text[begin, end): each row holds the characters that fit from its
// start; it ends at the last white space before the first that does not fit (the white space
// itself is shown on neither row), or, with no white space to end at, before that character
// (at least one character a row).
template <typename Widths>
void wrapLineIn(const Widths& widths, std::string_view text, size_t begin, size_t end,
                std::vector<Row>& rows) {
  const auto limit = widths.limit;
  size_t pos = begin;
  do {
    // Walk from the row's start until a character no longer fits. ASCII characters are only
    // added up: the white space among them is looked for once their run ends, at a character
    // that is not ASCII or at the one that does not fit.
    typename Widths::Width width = 0;
    size_t i = pos;
    size_t len = 1;          // of the character that does not fit
    size_t space = end;      // the last white space found, end for none
    size_t asciiFrom = pos;  // [asciiFrom, i) is all ASCII
    while (i < end) {
      i = addFittingAsciiBlocks(widths, text, i, end, width);
      if (i >= end) break;
      const auto b0 = static_cast<unsigned char>(text[i]);
      if (b0 < 0x80) {
        width += widths.ascii(b0);
        if (width > limit) break;
        ++i;
        continue;
      }
      space = lastAsciiSpace(text, asciiFrom, i, space);
      const Decoded d = decodeAt(text, i);
      if (isWrapSpace(d.c)) space = i;
      width += widths.of(d.c);
      if (width > limit) {
        len = d.length;
        break;
      }
      i += d.length;
      asciiFrom = i;
    }
    if (i >= end) {
      rows.push_back({pos, end});
      return;
    }
    if (space != i) {
      // The character that does not fit counts too, when it is ASCII white space.
      const size_t upTo = static_cast<unsigned char>(text[i]) < 0x80 ? i + 1 : i;
      space = lastAsciiSpace(text, asciiFrom, upTo, space);
    }
    if (space != end) {
      const size_t spaceLen = decodeAt(text, space).length;
      if (space != pos) {
        rows.push_back({pos, space});
      } else {
        rows.push_back({pos, pos + spaceLen});  // a white space that begins a row stands alone
      }
      pos = space + spaceLen;
    } else {
      const size_t cut = (i == pos) ? i + len : i;
      rows.push_back({pos, cut});
      pos = cut;
    }
  } while (pos < end);
}

}  // namespace

void wrapLine(std::string_view text, size_t begin, size_t end, float wrapWidth,
              const TextMeasure& measure, std::vector<Row>& rows) {
  // No width passes infinity: the line is one row whatever its characters.
  if (wrapWidth == std::numeric_limits<float>::infinity()) {
    rows.push_back({begin, end});
    return;
  }
  // A row ends once its width passes the limit, so no sum reaches the limit and one advance
  // more: below 2^24 steps, every sum is exact (and so is the comparison in steps).
  constexpr double kMaxLimit = double{1 << 24} - TextMeasure::kMaxSteps;
  double limit = static_cast<double>(wrapWidth) * TextMeasure::kStepsPerPixel;
  if (measure.inWholeSteps() && limit < kMaxLimit && limit > -kMaxLimit) {
    wrapLineIn(StepWidths{measure, static_cast<int64_t>(std::floor(limit))}, text, begin, end,
               rows);
  } else {
    wrapLineIn(PixelWidths{measure, wrapWidth}, text, begin, end, rows);
  }
}

void wrapUnits(size_t begin, const std::vector<WrapUnit>& units, double wrapWidth,
               std::vector<Row>& rows) {
  const size_t n = units.size();
  if (n == 0) {
    rows.push_back({begin, begin});
    return;
  }
  auto startOf = [&](size_t k) { return k == 0 ? begin : units[k - 1].end; };
  size_t p = 0;
  while (p < n) {
    // i: the first unit that no longer fits; space: the last white space at or before it.
    double width = 0;
    size_t i = p;
    size_t space = n;
    for (; i < n; ++i) {
      if (units[i].space) space = i;
      width += units[i].advance;
      if (width > wrapWidth) break;
    }
    if (i >= n) {
      rows.push_back({startOf(p), units[n - 1].end});
      return;
    }
    if (space != n && space != p) {
      rows.push_back({startOf(p), startOf(space)});  // the white space is shown on neither row
      p = space + 1;
    } else if (space == p) {
      rows.push_back({startOf(p), units[p].end});  // a white space that begins a row stands alone
      p = p + 1;
    } else {
      size_t cut = (i == p) ? p + 1 : i;  // at least one unit a row
      rows.push_back({startOf(p), startOf(cut)});
      p = cut;
    }
  }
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
