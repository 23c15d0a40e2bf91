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
inline constexpr uint32_t kFocusBorder = 0xFF3080D0;  // the entry's border while it has the focus
inline constexpr uint32_t kUnreadRule = 0xFF3080D0;   // the rule over the first unread line
}  // namespace colours

// The system's light or dark theme, which the window follows (toolkit/color_scheme.h); dark
// where the system says nothing.
enum class ColorScheme { dark, light };

// The colours of one scheme, as 0xAARRGGBB. Text on each background it is drawn on reaches a
// contrast of 4.5:1 (WCAG AA); disabled text (the context menu's unavailable items) is dimmer
// than enabled text and reaches 3:1, as the scroll bar's thumb does against the log.
struct SchemeColours {
  uint32_t background;       // the window and the log
  uint32_t foreground;       // the log's text and all enabled text; a link's underline
  uint32_t inputBackground;  // the entry, the find field, the menus
  uint32_t disabledText;
  uint32_t selection;
  uint32_t selectionText;
  uint32_t findMatch;    // behind the matches of a find
  uint32_t findCurrent;  // behind the current one, stronger
  uint32_t scrollThumb;
  uint32_t scrollThumbPressed;  // while it is dragged, stronger
};

inline constexpr SchemeColours kDarkColours{0xFF1E1E1E, 0xFFF0F0F0, 0xFF303030, 0xFF8C8C8C,
                                            0xFF3A5F8F, 0xFFF0F0F0, 0xFF5A5020, 0xFFA05A00,
                                            0xFF7A7A7A, 0xFFA8A8A8};
inline constexpr SchemeColours kLightColours{0xFFFAFAFA, 0xFF1E1E1E, 0xFFFFFFFF, 0xFF808080,
                                             0xFF2060B0, 0xFFFFFFFF, 0xFFFFE98A, 0xFFFFB347,
                                             0xFF8A8A8A, 0xFF5C5C5C};

constexpr const SchemeColours& schemeColours(ColorScheme scheme) {
  return scheme == ColorScheme::light ? kLightColours : kDarkColours;
}

}  // namespace toolkit
