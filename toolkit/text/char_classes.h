#pragma once

// Which characters the log can draw one glyph each, straight from the font's advances, and
// which grapheme clusters it draws with the colour emoji font. Pure functions of the code
// point, so the rules can be checked without a font.

#include <string_view>

namespace toolkit {

// True for characters that always make a grapheme cluster of their own, are written left to
// right and need no shaping: a row of them is as wide as the sum of their advances. Latin,
// Greek, Cyrillic, the common punctuation, kana, CJK ideographs and Hangul syllables are;
// marks, joiners, selectors, right-to-left and complex scripts, controls other than tab and
// carriage return, and emoji are not.
bool isPlainChar(char32_t c);

// True for characters whose default presentation is emoji.
bool isEmojiPresentation(char32_t c);

// True when the grapheme cluster (UTF-8) is drawn as an emoji: it holds a character with
// emoji presentation, the emoji variation selector or the keycap mark, and no text
// variation selector.
bool isEmojiCluster(std::string_view cluster);

}  // namespace toolkit
