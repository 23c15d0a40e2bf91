#include "toolkit/fonts.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

namespace toolkit {
namespace {

TEST(TextFont, DesktopSansFontWithFallbacksMeasuresAsItDraws) {
  std::vector<FontFace> faces = chooseTextFaces();
  ASSERT_FALSE(faces.empty()) << "fontconfig found no scalable sans-serif font";
  ImFontAtlas atlas;
  TextFont font(atlas, faces, 14);
  ImFont* f = font.font();
  // The row is the face's ascender to descender: taller than the em.
  EXPECT_GE(font.size(), 14);
  EXPECT_NE(f->FindGlyphNoFallback('A'), nullptr);
  EXPECT_NE(f->FindGlyphNoFallback(0x0416), nullptr);  // Cyrillic
  // A character no installed font has is drawn as the replacement mark, as wide as measured.
  ImWchar missing = 0xE000;  // private use
  EXPECT_EQ(f->FindGlyphNoFallback(missing), nullptr);
  EXPECT_EQ(f->FindGlyph(missing), f->FallbackGlyph);
  EXPECT_FLOAT_EQ(font.measure().advance(0xE000), f->FallbackAdvanceX);
  EXPECT_FLOAT_EQ(font.measure().advance(0x1F600), f->FallbackAdvanceX);  // past 16 bits
  EXPECT_FLOAT_EQ(font.measure().advance('\r'), 0);
  // The measure's widths are those the renderer lays out.
  std::string text = "Hello, w\u00f6rld \u0416";
  float measured = 0;
  for (char32_t c : std::u32string(U"Hello, w\u00f6rld \u0416"))
    measured += font.measure().advance(c);
  EXPECT_FLOAT_EQ(measured, f->CalcTextSizeA(f->FontSize, 1e9f, 0, text.c_str()).x);
}

}  // namespace
}  // namespace toolkit
