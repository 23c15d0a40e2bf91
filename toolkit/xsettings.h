#pragma once

// The XSETTINGS protocol's settings, as the settings manager publishes them in the property
// _XSETTINGS_SETTINGS of the owner of the selection _XSETTINGS_S<screen>: a pure reader of
// those bytes, and the rule that reads a dark theme from the theme's name.

#include <optional>
#include <string>
#include <string_view>

namespace toolkit {

// The string setting called name (such as "Net/ThemeName") in the property's bytes; nullopt
// when it is missing, not a string, or the bytes end early.
std::optional<std::string> xsettingsString(std::string_view data, std::string_view name);

// A theme named with "-dark" at its end, in any case ("Adwaita-dark", "Breeze-Dark").
bool themeNameIsDark(std::string_view themeName);

}  // namespace toolkit
