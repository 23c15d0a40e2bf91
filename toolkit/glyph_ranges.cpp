/*
 * Holds the table of scripts the atlas may carry and turns lists of ranges into the form the atlas
 * reads. The table is built on the first call and shared by reference afterwards; its ideographs
 * are filtered, sorted and merged out of ImGui's own tables.
 */
#include "toolkit/glyph_ranges.h"

#include <imgui.h>

#include <algorithm>

namespace toolkit {

namespace {

// The common ideographs come from the atlas's own Chinese and Japanese tables, less their
// Latin and kana parts, which other groups hold.
std::vector<GlyphRange> commonIdeographs() {
  std::vector<GlyphRange> out;
  static_assert(sizeof(ImWchar) == sizeof(GlyphChar), "the atlas takes 16-bit characters");
  ImFontAtlas atlas;
  for (const ImWchar* table :
       {atlas.GetGlyphRangesChineseSimplifiedCommon(), atlas.GetGlyphRangesJapanese()}) {
    // The tables are pairs of first and last, so the step is two and a first of 0 ends them.
    for (const ImWchar* r = table; r[0] != 0; r += 2) {
      // A range that only partly lies in this block is dropped whole, not clipped.
      if (r[0] >= 0x4E00 && r[1] <= 0x9FFF) out.push_back({r[0], r[1]});
    }
  }
  std::sort(out.begin(), out.end(),
            [](const GlyphRange& a, const GlyphRange& b) { return a.first < b.first; });
  std::vector<GlyphRange> merged;
  for (const GlyphRange& r : out) {
    // Sorting by first means that only the last merged range can touch r. After 4E00-4E01, a range
    // 4E02-4E05 passes, as 4E02 <= 4E01 + 1, and the two become 4E00-4E05. The max keeps the
    // longer end when r lies inside the range before it.
    if (!merged.empty() && r.first <= merged.back().last + 1) {
      merged.back().last = std::max(merged.back().last, r.last);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

}  // namespace

const std::vector<ScriptGroup>& scriptGroups() {
  static const std::vector<ScriptGroup> groups = [] {
    std::vector<ScriptGroup> g = {
        {"latin-greek-cyrillic",
         U"A",
         {{0x0020, 0x036F},
          {0x0370, 0x03FF},
          {0x0400, 0x052F},
          {0x1E00, 0x1FFF},
          {0x2000, 0x206F},
          {0x2070, 0x209F},
          {0x20A0, 0x20CF},
          {0x2100, 0x218F},
          {0xFB00, 0xFB06},
          {0xFFFD, 0xFFFD}},
         true},
        {"symbols",
         U"\u2192",
         {{0x2190, 0x23FF}, {0x2460, 0x24FF}, {0x2500, 0x27BF}, {0x2B00, 0x2BFF}},
         true},
        {"armenian", U"\u0531", {{0x0530, 0x058F}}},
        {"hebrew", U"\u05D0", {{0x0590, 0x05FF}}},
        {"arabic", U"\u0627", {{0x0600, 0x06FF}, {0x0750, 0x077F}}},
        {"devanagari", U"\u0915", {{0x0900, 0x097F}}},
        {"bengali", U"\u0995", {{0x0980, 0x09FF}}},
        {"tamil", U"\u0B95", {{0x0B80, 0x0BFF}}},
        {"thai", U"\u0E01", {{0x0E00, 0x0E7F}}},
        {"georgian", U"\u10D0", {{0x10A0, 0x10FF}}},
        {"ethiopic", U"\u1200", {{0x1200, 0x137F}}},
        {"kana", U"\u3042", {{0x3000, 0x30FF}, {0x31F0, 0x31FF}, {0xFF00, 0xFFEF}}},
    };
    // Common ideographs, so that a font with only a handful of them is not taken.
    g.push_back({"ideographs", U"\u4E00\u7684\u662F\u4E0D\u4EBA\u6211\u5728\u6709\u4ED6\u8FD9",
                 commonIdeographs()});
    return g;
  }();
  return groups;
}

std::vector<GlyphChar> toAtlasRanges(const std::vector<GlyphRange>& ranges) {
  std::vector<GlyphChar> out;
  out.reserve(ranges.size() * 2 + 1);
  for (const GlyphRange& r : ranges) {
    out.push_back(r.first);
    out.push_back(r.last);
  }
  // Since 0 ends the list, a range that began at 0 would cut it short there.
  out.push_back(0);
  return out;
}

}  // namespace toolkit
