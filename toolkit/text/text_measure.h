#pragma once

// How wide each character of the text font is: a table of advances by code point, filled as
// the font is asked about characters, and one advance for every character not in it.

#include <array>
#include <cstdint>
#include <unordered_map>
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
    if (c < advances_.size()) return advances_[c];
    if (c < 0x10000 || astral_.empty()) return fallback_;
    auto it = astral_.find(c);
    return it != astral_.end() ? it->second : fallback_;
  }
  // Sets the advance of one character (the font has been asked about it).
  void setAdvance(char32_t c, float advance);
  float lineHeight() const { return lineHeight_; }

  // Advances in steps of 1/256 pixel, kept when every advance is a whole number of steps
  // between 0 and kMaxSteps (a font's advances are whole pixels or 1/64 ones). Then a sum of
  // advances up to 2^24 steps is exact in float whatever the order of the additions, so the
  // wrapper may add whole numbers instead and get the same rows.
  static constexpr float kStepsPerPixel = 256;
  static constexpr int32_t kMaxSteps = 1 << 16;
  bool inWholeSteps() const { return inWholeSteps_; }
  // Of an ASCII character (c < 0x80); other bytes give 0.
  int32_t asciiSteps(unsigned char c) const { return asciiSteps_[c]; }
  int32_t steps(char32_t c) const { return static_cast<int32_t>(advance(c) * kStepsPerPixel); }

 private:
  std::vector<float> advances_;  // by code point; missing glyphs hold the fallback advance
  std::unordered_map<char32_t, float> astral_;  // set advances beyond the table
  float fallback_;
  float lineHeight_;
  bool inWholeSteps_ = false;
  std::array<int32_t, 256> asciiSteps_{};  // of the ASCII characters, when inWholeSteps_
};

}  // namespace toolkit
