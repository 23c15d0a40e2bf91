/*
 * Builds the character-width tables that line wrapping measures with.
 */
#include "toolkit/text_measure.h"

#include <utility>

namespace toolkit {

// The empty table sends every character except carriage return to the fallback.
TextMeasure TextMeasure::fixed(float advance, float lineHeight) {
  return TextMeasure({}, advance, lineHeight);
}

TextMeasure::TextMeasure(std::vector<float> advances, float fallbackAdvance, float lineHeight)
    : advances_(std::move(advances)), fallback_(fallbackAdvance), lineHeight_(lineHeight) {}

}  // namespace toolkit
