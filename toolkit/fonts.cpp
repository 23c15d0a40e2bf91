/*
 * Chooses font faces through fontconfig and builds them into an ImGui atlas. chooseTextFaces puts
 * the main face first and adds others for the script groups it does not serve fully; TextFont
 * takes the row height from the first face and merges the others into it. The advances for
 * measuring can be read only once the atlas is built, so that step comes last.
 */
#include "toolkit/fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui.h>
#include <imgui_freetype.h>

#include <algorithm>
#include <cmath>

namespace toolkit {

namespace {

struct Candidate {
  std::string path;
  int index;
  FcCharSet* charset;  // owned by the font set
};

// A font that does not say whether it is scalable is refused, while one that says nothing of
// colour is accepted.
bool usable(FcPattern* font) {
  FcBool scalable = FcFalse;
  if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) return false;
  // Colour (bitmap emoji) fonts are not drawn by the atlas's grey-level rasteriser.
  FcBool colour = FcFalse;
  if (FcPatternGetBool(font, FC_COLOR, 0, &colour) == FcResultMatch && colour) return false;
  return true;
}

// One missing sample is enough to fail; a group without samples counts as covered.
bool covers(FcCharSet* charset, const std::u32string& samples) {
  for (char32_t c : samples) {
    if (!FcCharSetHasChar(charset, c)) return false;
  }
  return true;
}

}  // namespace

std::vector<FontFace> chooseTextFaces() {
  std::vector<FontFace> faces;
  if (!FcInit()) return faces;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  // Fontconfig expects both substitutions before a sort: the first applies the configured rules,
  // the second fills in what the pattern leaves open.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // Sorted by closeness to sans-serif, keeping only fonts that add coverage.
  FcFontSet* set = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
  FcPatternDestroy(pattern);
  if (set == nullptr) return faces;

  std::vector<Candidate> candidates;
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* font = set->fonts[i];
    FcChar8* file = nullptr;
    FcCharSet* charset = nullptr;
    int index = 0;
    if (!usable(font) || FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) {
      continue;
    }
    // The result is not checked because index stays 0, the first face in the file, when the
    // pattern has none.
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    candidates.push_back({reinterpret_cast<const char*>(file), index, charset});
  }
  if (!candidates.empty()) {
    faces.push_back({candidates[0].path, candidates[0].index, {}});
    for (const ScriptGroup& group : scriptGroups()) {
      // The main face is given the ranges of every group, even those it covers in part, so
      // whatever glyphs it has come from it.
      faces[0].ranges.insert(faces[0].ranges.end(), group.ranges.begin(), group.ranges.end());
      // A group with fillGaps gets a second face even when the main one has all its samples.
      if (covers(candidates[0].charset, group.samples) && !group.fillGaps) continue;
      // Takes the closest candidate that has all the samples, and only that one. If candidate 1
      // lacks one of them and candidate 2 has them all, candidate 2 gets the group; if none does,
      // the group stays with the main face.
      for (size_t c = 1; c < candidates.size(); ++c) {
        if (!covers(candidates[c].charset, group.samples)) continue;
        // A face chosen for several groups is listed once, with the ranges of them all. The search
        // starts behind the main face.
        auto same = std::find_if(faces.begin() + 1, faces.end(), [&](const FontFace& f) {
          return f.path == candidates[c].path && f.index == candidates[c].index;
        });
        if (same == faces.end()) {
          faces.push_back({candidates[c].path, candidates[c].index, {}});
          same = faces.end() - 1;
        }
        same->ranges.insert(same->ranges.end(), group.ranges.begin(), group.ranges.end());
        break;
      }
    }
  }
  // The charsets in candidates belong to the set and end with it; faces holds its own copies of
  // the paths.
  FcFontSetDestroy(set);
  return faces;
}

float lineHeightForEm(const std::string& path, int index, float emPixels) {
  FT_Library library = nullptr;
  // Without FreeType the em comes back unrounded; when only the face cannot be opened, it is
  // rounded up like any other height.
  if (FT_Init_FreeType(&library) != 0) return emPixels;
  float height = emPixels;
  FT_Face face = nullptr;
  if (FT_New_Face(library, path.c_str(), index, &face) == 0) {
    // The descender is negative below the baseline, so subtracting it adds its depth. Ascender
    // 1069, descender -293 and 1000 units per em give 21.79 for an em of 16, rounded up to 22.
    if (face->units_per_EM > 0 && face->ascender - face->descender > 0) {
      height = emPixels * static_cast<float>(face->ascender - face->descender) /
               static_cast<float>(face->units_per_EM);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return std::ceil(height);
}

TextFont::TextFont(ImFontAtlas& atlas, const std::vector<FontFace>& faces, float emPixels) {
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  // The size the atlas takes is the row height: ascender to descender.
  float pixels = faces.empty() ? std::ceil(emPixels)
                               : lineHeightForEm(faces[0].path, faces[0].index, emPixels);
  for (size_t i = 0; i < faces.size(); ++i) {
    // The atlas keeps the pointer to these ranges until it is built. Growing ranges_ moves the
    // inner vectors but not their buffers, so pointers handed over earlier stay good.
    ranges_.push_back(toAtlasRanges(faces[i].ranges));
    ImFontConfig config;
    // The first face makes the font and the later ones are merged into it, so font_ is taken from
    // the first only.
    config.MergeMode = i > 0;
    config.PixelSnapH = true;
    config.OversampleH = 1;
    config.OversampleV = 1;
    config.FontNo = faces[i].index;
    ImFont* added =
        atlas.AddFontFromFileTTF(faces[i].path.c_str(), pixels, &config, ranges_.back().data());
    if (i == 0) font_ = added;
    if (font_ == nullptr) break;  // an unreadable main face: use the built-in font below
  }
  if (font_ == nullptr) {
    // Also reached with an empty face list, where the loop never ran.
    atlas.Clear();
    ImFontConfig config;
    config.SizePixels = pixels;
    font_ = atlas.AddFontDefault(&config);
  }
  // Building fills in the advances read below, and it must happen while ranges_ is still alive.
  atlas.Build();

  // ImGui's own table of advances, with the replacement mark's advance for the rest.
  std::vector<float> advances(font_->IndexAdvanceX.begin(), font_->IndexAdvanceX.end());
  measure_ =
      std::make_unique<TextMeasure>(std::move(advances), font_->FallbackAdvanceX, font_->FontSize);
}

float TextFont::size() const { return font_->FontSize; }

}  // namespace toolkit
