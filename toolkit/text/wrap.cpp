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

template <typename Widths>
void wrapLineIn(const Widths& widths, std::string_view text, size_t begin, size_t end,
                std::vector<Row>& rows) {
  size_t pos = begin;
  do {
    // Walk from the row's start until a character no longer fits. White space is noted at
    // each character that is not ASCII (its own, or the last in the ASCII run before it); the
    // ASCII white space after the last such character is looked for afterwards, so that the
    // walk over ASCII does nothing but add widths.
    typename Widths::Width width = 0;
    const auto limit = widths.limit;
    size_t i = pos;
    size_t len = 1;
    size_t space = end;
    size_t asciiFrom = pos;  // [asciiFrom, i) is all ASCII
    [[maybe_unused]] bool pastBlocks = false;
    while (i < end) {
      if constexpr (Widths::kWholeSteps) {
        // Steps are never negative, so eight ASCII characters that fit together fit one by
        // one; once eight do not, the row ends among them and the walk goes on by character.
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        while (!pastBlocks && end - i >= 8 && allAscii8(bytes + i)) {
          auto block = widths.ascii8(bytes + i);
          if (width + block > limit) {
            pastBlocks = true;
          } else {
            width += block;
            i += 8;
          }
        }
        if (i >= end) break;
      }
      auto b0 = static_cast<unsigned char>(text[i]);
      if (b0 < 0x80) {
        width += widths.ascii(b0);
        if (width > limit) break;
        ++i;
      } else {
        // The ASCII run before this character may hold the last white space so far.
        for (size_t q = i; q > asciiFrom; --q) {
          if (isAsciiSpace(static_cast<unsigned char>(text[q - 1]))) {
            space = q - 1;
            break;
          }
        }
        Decoded d = decodeAt(text, i);
        if (isWrapSpace(d.c)) space = i;
        width += widths.of(d.c);
        if (width > limit) {
          len = d.length;
          break;
        }
        i += d.length;
        asciiFrom = i;
      }
    }
    if (i >= end) {
      rows.push_back({pos, end});
      return;
    }
    if (space != i) {
      // The character that does not fit counts too, when it is ASCII.
      size_t q = static_cast<unsigned char>(text[i]) < 0x80 ? i + 1 : i;
      for (; q > asciiFrom; --q) {
        if (isAsciiSpace(static_cast<unsigned char>(text[q - 1]))) {
          space = q - 1;
          break;
        }
      }
    }
    if (space != end) {
      size_t spaceLen = decodeAt(text, space).length;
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
