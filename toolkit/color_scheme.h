#pragma once

// Follows the system's light or dark theme. It asks the desktop portal's settings
// (org.freedesktop.portal.Settings, key color-scheme of org.freedesktop.appearance) and follows
// its SettingChanged signal; where no portal answers, it reads the XSETTINGS theme name. Every
// call is asynchronous, and the answer is waited for at most kDeadlineMs: the window never
// waits for it, and until it comes the scheme is dark.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "toolkit/theme.h"

namespace toolkit {

// The portal's color-scheme: 1 prefers dark, 2 light; 0 (no preference) and anything else
// are dark, the window's own theme.
ColorScheme schemeFromPortal(uint32_t value);

// The XSETTINGS theme name, when there is one: dark where it ends in "-dark", else light.
ColorScheme schemeFromThemeName(const std::optional<std::string>& themeName);

class ColorSchemeSource {
 public:
  // onScheme runs on the UI thread with the scheme once it is known and whenever it changes.
  explicit ColorSchemeSource(std::function<void(ColorScheme)> onScheme);
  ~ColorSchemeSource();
  ColorSchemeSource(const ColorSchemeSource&) = delete;
  ColorSchemeSource& operator=(const ColorSchemeSource&) = delete;

  static constexpr int kDeadlineMs = 500;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace toolkit
