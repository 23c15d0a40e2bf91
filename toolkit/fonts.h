#pragma once

// The text font: the desktop's sans-serif font found through fontconfig, with fall-back
// fonts merged in for the scripts of scriptGroups() that it lacks, where such fonts are
// installed.

#include <memory>
#include <string>
#include <vector>

#include "toolkit/glyph_ranges.h"
#include "toolkit/text_measure.h"

struct ImFont;
struct ImFontAtlas;

namespace toolkit {

struct FontFace {
  std::string path;
  int index = 0;
  std::vector<GlyphRange> ranges;  // the characters taken from this face
};

// The faces in the order they are merged: the first is the sans-serif font itself and
// supplies every glyph it has; each later one supplies only the glyphs still missing in the
// groups it was chosen for. Empty when fontconfig knows no scalable font.
std::vector<FontFace> chooseTextFaces();

// Height of a row of text for a font whose em square is emPixels tall: the face's ascender
// to descender distance.
float lineHeightForEm(const std::string& path, int index, float emPixels);

// The text font built into an atlas, and its metrics for measuring.
class TextFont {
 public:
  // Adds the faces to atlas at an em of emPixels and builds the atlas. Without faces the
  // atlas's built-in font is used.
  TextFont(ImFontAtlas& atlas, const std::vector<FontFace>& faces, float emPixels);

  ImFont* font() const { return font_; }
  float size() const;  // the size to draw text at, which is also the row height
  const TextMeasure& measure() const { return *measure_; }

 private:
  std::vector<std::vector<GlyphChar>> ranges_;  // must outlive the atlas build
  ImFont* font_ = nullptr;
  std::unique_ptr<TextMeasure> measure_;
};

}  // namespace toolkit
