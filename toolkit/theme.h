#pragma once

// The theme's sizes in device-independent units (Qt's logical pixels, which Qt scales for the
// screen) and its colours. The text size is the fonts' (toolkit/fonts/fonts.h).

#include <cstdint>

namespace toolkit {

namespace units {
inline constexpr float kMargin = 4;       // around the content and between bordered widgets
inline constexpr float kInnerMargin = 8;  // inside widgets, around their text
inline constexpr int kScrollBarWidth = 10;
inline constexpr int kMinScrollBarThumb = 24;  // the drawn thumb's least height
inline constexpr int kWheelRows = 3;           // rows one step of the mouse wheel scrolls
inline constexpr int kUnreadRule = 2;          // the rule over the first unread line, its height
inline constexpr int kFindFieldWidth = 240;
}  // namespace units

// Colours as 0xAARRGGBB.
namespace colours {
inline constexpr uint32_t kBackground = 0xFF1E1E1E;
inline constexpr uint32_t kForeground = 0xFFF0F0F0;
inline constexpr uint32_t kInputBackground = 0xFF303030;
inline constexpr uint32_t kFocusBorder = 0xFF3080D0;
inline constexpr uint32_t kSelection = 0xFF3A5F8F;
// Behind the matches of a find (the current one stronger): the text on either keeps at least
// 4.5:1 of contrast.
inline constexpr uint32_t kFindMatch = 0xFF5A5020;
inline constexpr uint32_t kFindCurrent = 0xFFA05A00;
inline constexpr uint32_t kUnreadRule = 0xFF3080D0;
}  // namespace colours

}  // namespace toolkit
