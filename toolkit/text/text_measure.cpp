/*
 * Fills the advance table and keeps the ASCII step table in agreement with it; one advance that is
 * not a whole number of steps turns whole-step measuring off for good.
 */
#include "toolkit/text/text_measure.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace toolkit {

namespace {

bool isWholeSteps(float advance) {
  // Scaling by 256 is exact in float: 7.5 pixels give 1920 steps and pass, 0.3 gives about 76.8
  // and fails.
  float steps = advance * TextMeasure::kStepsPerPixel;
  return steps >= 0 && steps <= static_cast<float>(TextMeasure::kMaxSteps) &&
         std::floor(steps) == steps;
}

}  // namespace

TextMeasure TextMeasure::fixed(float advance, float lineHeight) {
  return TextMeasure({}, advance, lineHeight);
}

TextMeasure::TextMeasure(std::vector<float> advances, float fallbackAdvance, float lineHeight)
    : advances_(std::move(advances)), fallback_(fallbackAdvance), lineHeight_(lineHeight) {
  inWholeSteps_ = isWholeSteps(fallback_);
  for (float a : advances_) inWholeSteps_ = inWholeSteps_ && isWholeSteps(a);
  if (!inWholeSteps_) return;
  for (char32_t c = 0; c < 0x80; ++c) asciiSteps_[c] = steps(c);
}

void TextMeasure::setAdvance(char32_t c, float advance) {
  if (c < 0x10000) {
    // New entries below c hold the fallback, so characters not set yet measure as before.
    if (c >= advances_.size()) advances_.resize(std::max<size_t>(c + 1, 0x80), fallback_);
    advances_[c] = advance;
  } else {
    astral_[c] = advance;
  }
  inWholeSteps_ = inWholeSteps_ && isWholeSteps(advance);
  if (c < 0x80) asciiSteps_[c] = inWholeSteps_ ? steps(c) : 0;
  if (!inWholeSteps_) asciiSteps_.fill(0);
}

}  // namespace toolkit
