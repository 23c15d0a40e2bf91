/*
 * Classifies code points by binary search in sorted tables of ranges, and a grapheme cluster by
 * decoding its characters in turn until a text selector or the end settles the answer.
 */
#include "toolkit/text/char_classes.h"

#include <algorithm>
#include <iterator>

#include "toolkit/text/utf8_decode.h"

namespace toolkit {

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

constexpr Range kEmojiPresentation[] = {
#include "toolkit/text/emoji_table.inc"
};

// Ranges of plain characters, ascending. Within them no character is a mark, a format
// character or has emoji presentation.
constexpr Range kPlain[] = {
    {0x0009, 0x0009}, {0x000D, 0x000D}, {0x0020, 0x007E},   {0x00A0, 0x00AC},   {0x00AE, 0x02FF},
    {0x0370, 0x0377}, {0x037A, 0x037F}, {0x0384, 0x038A},   {0x038C, 0x038C},   {0x038E, 0x03A1},
    {0x03A3, 0x0482}, {0x048A, 0x052F}, {0x1E00, 0x1FFF},   {0x2000, 0x200A},   {0x2010, 0x2027},
    {0x202F, 0x205F}, {0x20A0, 0x20C0}, {0x3000, 0x3029},   {0x3031, 0x303C},   {0x303E, 0x303F},
    {0x3041, 0x3096}, {0x309B, 0x30FF}, {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xAC00, 0xD7A3},
    {0xFF01, 0xFF60}, {0xFFE0, 0xFFE6}, {0x20000, 0x2FFFD}, {0x30000, 0x3134F},
};

// The ranges must be ascending and apart: only the last one that starts at or before c can hold
// it. For 0x0378 in kPlain that is {0x0370, 0x0377}, which ends too early, so the answer is false.
bool inRanges(const Range* begin, const Range* end, char32_t c) {
  const Range* r =
      std::upper_bound(begin, end, c, [](char32_t v, const Range& x) { return v < x.first; });
  return r != begin && c <= std::prev(r)->last;
}

}  // namespace

bool isPlainChar(char32_t c) {
  if (c < 0x80) return c >= 0x20 ? c != 0x7F : (c == '\t' || c == '\r');
  return inRanges(std::begin(kPlain), std::end(kPlain), c);
}

bool isEmojiPresentation(char32_t c) {
  // Below U+231A the table is not searched, so an entry there would have no effect.
  return c >= 0x231A && inRanges(std::begin(kEmojiPresentation), std::end(kEmojiPresentation), c);
}

bool isEmojiCluster(std::string_view cluster) {
  bool emoji = false;
  for (size_t i = 0, n = 0; i < cluster.size(); i += n) {
    char32_t c = decodeUtf8At(cluster, i, n);
    // The text selector wins even after an emoji character, so a true result waits for the loop's
    // end.
    if (c == 0xFE0E) return false;
    emoji = emoji || c == 0xFE0F || c == 0x20E3 || isEmojiPresentation(c);
  }
  return emoji;
}

}  // namespace toolkit
