#pragma once

// How wide each character of the text font is: a table of advances for the characters the
// font atlas holds and one advance (the replacement mark's) for every other character.

#include <vector>

namespace toolkit {

class TextMeasure {
 public:
  // Every character as wide as advance, rows lineHeight tall (measures for tests and benches).
  static TextMeasure fixed(float advance, float lineHeight);

  TextMeasure(std::vector<float> advances, float fallbackAdvance, float lineHeight);

  // A carriage return is neither drawn nor measured.
  float advance(char32_t c) const {
    if (c == U'\r') return 0;
    return c < advances_.size() ? advances_[c] : fallback_;
  }
  float lineHeight() const { return lineHeight_; }

 private:
  std::vector<float> advances_;  // by code point; missing glyphs hold the fallback advance
  float fallback_;
  float lineHeight_;
};

}  // namespace toolkit
