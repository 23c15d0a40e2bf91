#pragma once

// The theme's sizes in device-independent units and its colours; a Theme value carries them
// scaled to pixels for one window, together with the metrics of the text font.

#include <cstdint>

#include "toolkit/text_measure.h"

namespace toolkit {

namespace units {
inline constexpr float kMargin = 4;       // around the content and between bordered widgets
inline constexpr float kInnerMargin = 8;  // inside widgets, around their text
inline constexpr float kTextSize = 14;    // the normal text size
inline constexpr float kScrollBarWidth = 10;
inline constexpr float kMinScrollBarThumb = 16;
}  // namespace units

// Colours as 0xAABBGGRR, the packing the renderer takes.
namespace colours {
inline constexpr uint32_t kBackground = 0xFF1E1E1E;
inline constexpr uint32_t kForeground = 0xFFF0F0F0;
inline constexpr uint32_t kInputBackground = 0xFF303030;
inline constexpr uint32_t kFocusBorder = 0xFFD08030;
inline constexpr uint32_t kScrollBar = 0x80A0A0A0;
inline constexpr uint32_t kScrollBarActive = 0xC0C8C8C8;
}  // namespace colours

struct Theme {
  float scale = 1;                       // pixels per unit
  const TextMeasure* measure = nullptr;  // advances of the text font, in pixels

  float px(float u) const { return u * scale; }
  float margin() const { return px(units::kMargin); }
  float innerMargin() const { return px(units::kInnerMargin); }
  float rowHeight() const {
    return measure != nullptr ? measure->lineHeight() : px(units::kTextSize);
  }
};

}  // namespace toolkit
