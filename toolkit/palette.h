#pragma once

// The application's palette for each colour scheme, and switching to it while the window is
// shown: every widget draws from the palette, so a switch redraws them in the new colours.

#include <QPalette>

#include "toolkit/theme.h"

namespace toolkit {

QPalette paletteFor(ColorScheme scheme);

// Gives the application the scheme's palette (on the UI thread, once Qt's application object
// exists).
void applyColorScheme(ColorScheme scheme);

// The colours of the scheme last applied (dark before any), for what Qt's palette has no role
// for (the find's highlights).
const SchemeColours& currentColours();

}  // namespace toolkit
