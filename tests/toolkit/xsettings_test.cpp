// The XSETTINGS property's bytes read for a string setting, in both byte orders and cut
// short anywhere; and the rule that reads a dark theme from its name.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "toolkit/color_scheme.h"
#include "toolkit/xsettings.h"

namespace toolkit {
namespace {

// Builds the property's bytes as a settings manager publishes them.
class Settings {
 public:
  explicit Settings(bool msbFirst) : msb_(msbFirst) {
    bytes_ += static_cast<char>(msbFirst ? 1 : 0);
    bytes_.append(3, '\0');
    number(7, 4);  // serial
    number(0, 4);  // the count, set as settings are added
  }
  Settings& integer(const std::string& name, uint32_t v) {
    head(0, name);
    number(v, 4);
    return counted();
  }
  Settings& string(const std::string& name, const std::string& v) {
    head(1, name);
    number(static_cast<uint32_t>(v.size()), 4);
    padded(v);
    return counted();
  }
  Settings& colour(const std::string& name) {
    head(2, name);
    bytes_.append(8, '\x7f');
    return counted();
  }
  const std::string& bytes() const { return bytes_; }

 private:
  void number(uint32_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      size_t shift = 8 * (msb_ ? n - 1 - i : i);
      bytes_ += static_cast<char>((v >> shift) & 0xFF);
    }
  }
  void padded(const std::string& s) {
    bytes_ += s;
    bytes_.append((4 - s.size() % 4) % 4, '\0');
  }
  void head(uint8_t type, const std::string& name) {
    bytes_ += static_cast<char>(type);
    bytes_ += '\0';
    number(static_cast<uint32_t>(name.size()), 2);
    padded(name);
    number(3, 4);  // last change
  }
  Settings& counted() {
    ++count_;
    std::string n;
    for (size_t i = 0; i < 4; ++i) {
      size_t shift = 8 * (msb_ ? 3 - i : i);
      n += static_cast<char>((count_ >> shift) & 0xFF);
    }
    bytes_.replace(8, 4, n);
    return *this;
  }
  bool msb_;
  uint32_t count_ = 0;
  std::string bytes_;
};

TEST(XSettings, TheThemeNameAmongOtherSettingsInEitherByteOrder) {
  for (bool msb : {false, true}) {
    SCOPED_TRACE(msb);
    Settings s(msb);
    s.integer("Net/DoubleClickTime", 400)
        .colour("Gtk/Colour")
        .string("Net/IconThemeName", "Adwaita")
        .string("Net/ThemeName", "Adwaita-dark")
        .string("Xft/RGBA", "rgb");
    EXPECT_EQ(xsettingsString(s.bytes(), "Net/ThemeName"), "Adwaita-dark");
    EXPECT_EQ(xsettingsString(s.bytes(), "Xft/RGBA"), "rgb");
    EXPECT_EQ(xsettingsString(s.bytes(), "Net/Missing"), std::nullopt);
    // An integer of that name is not a string.
    EXPECT_EQ(xsettingsString(s.bytes(), "Net/DoubleClickTime"), std::nullopt);
    // Cut short anywhere, nothing is read past the end; the name reads only once whole.
    const size_t whole = s.bytes().find("Adwaita-dark") + 12;
    for (size_t n = 0; n < s.bytes().size(); ++n) {
      auto got = xsettingsString(std::string_view(s.bytes()).substr(0, n), "Net/ThemeName");
      if (n < whole) {
        EXPECT_EQ(got, std::nullopt) << n;
      } else {
        EXPECT_EQ(got, "Adwaita-dark") << n;
      }
    }
  }
  EXPECT_EQ(xsettingsString("", "Net/ThemeName"), std::nullopt);
}

TEST(XSettings, ADarkThemeIsOneWhoseNameEndsInDark) {
  const struct {
    std::optional<std::string> name;
    ColorScheme scheme;
  } cases[] = {
      {"Adwaita-dark", ColorScheme::dark},
      {"Breeze-Dark", ColorScheme::dark},
      {"HighContrast-DARK", ColorScheme::dark},
      {"-dark", ColorScheme::dark},
      {"Adwaita", ColorScheme::light},
      {"Darkness", ColorScheme::light},
      {"Adwaita-dark-blue", ColorScheme::light},
      {"dark", ColorScheme::light},
      {"", ColorScheme::light},
      {std::nullopt, ColorScheme::dark},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.value_or("<none>"));
    EXPECT_EQ(schemeFromThemeName(c.name), c.scheme);
  }
}

TEST(ColorScheme, ThePortalsValues) {
  EXPECT_EQ(schemeFromPortal(1), ColorScheme::dark);
  EXPECT_EQ(schemeFromPortal(2), ColorScheme::light);
  EXPECT_EQ(schemeFromPortal(0), ColorScheme::dark);  // no preference: the window's own
  EXPECT_EQ(schemeFromPortal(3), ColorScheme::dark);
}

}  // namespace
}  // namespace toolkit
