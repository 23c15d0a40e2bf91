#pragma once

// Which characters the text font's atlas holds. Rasterising every glyph of a large font up
// front would make the atlas slow to build and large, so the atlas holds the scripts below;
// any other character is drawn as the replacement mark U+FFFD.

#include <cstdint>
#include <string>
#include <vector>

namespace toolkit {

// The atlas takes 16-bit characters: anything past U+FFFF is drawn as the replacement mark.
using GlyphChar = uint16_t;

struct GlyphRange {
  GlyphChar first;
  GlyphChar last;
};

// A script or set of symbols, and characters that tell whether a font covers it: a font
// covers the group when it has all of them.
struct ScriptGroup {
  const char* name;
  std::u32string samples;
  std::vector<GlyphRange> ranges;
  bool fillGaps = false;  // also merge a second face for what the main face lacks here
};

// Latin, Greek, Cyrillic, punctuation, currency, arrows, maths, box drawing, shapes and
// other common symbols, with U+FFFD; then Armenian, Hebrew, Arabic, Indic scripts, Thai,
// Georgian, Ethiopic, kana and CJK punctuation, and the common Chinese and Japanese
// ideographs. Hangul syllables (11172 glyphs) are left out to keep the atlas small.
const std::vector<ScriptGroup>& scriptGroups();

// The ranges as the atlas wants them: pairs of first and last, ended by a 0.
std::vector<GlyphChar> toAtlasRanges(const std::vector<GlyphRange>& ranges);

}  // namespace toolkit
