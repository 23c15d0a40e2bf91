#include "toolkit/xsettings.h"

#include <algorithm>
#include <cstdint>

namespace toolkit {

namespace {

// Reads the protocol's fields in the byte order its first byte names, and notices the end.
class Fields {
 public:
  explicit Fields(std::string_view data) : data_(data) {
    if (!data_.empty()) msbFirst_ = data_[0] == 1;
  }
  bool skip(size_t n) {
    if (data_.size() - at_ < n) return ok_ = false;
    at_ += n;
    return true;
  }
  uint32_t number(size_t bytes) {
    if (data_.size() - at_ < bytes) {
      ok_ = false;
      return 0;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < bytes; ++i) {
      auto byte = static_cast<uint8_t>(data_[at_ + (msbFirst_ ? i : bytes - 1 - i)]);
      v = (v << 8) | byte;
    }
    at_ += bytes;
    return v;
  }
  // n bytes, then the padding to a multiple of 4.
  std::string_view text(size_t n) {
    if (data_.size() - at_ < n) {
      ok_ = false;
      return {};
    }
    std::string_view t = data_.substr(at_, n);
    at_ += n;
    skip((4 - n % 4) % 4);
    return t;
  }
  bool ok() const { return ok_; }

 private:
  std::string_view data_;
  size_t at_ = 0;
  bool msbFirst_ = false;
  bool ok_ = true;
};

}  // namespace

std::optional<std::string> xsettingsString(std::string_view data, std::string_view name) {
  // Byte order (1), padding (3), serial (4), number of settings (4), then each setting: type
  // (1: 0 integer, 1 string, 2 colour), padding (1), name length (2), name (padded to 4), the
  // serial of its last change (4), and its value: an integer (4), a string's length (4) and
  // bytes (padded to 4), or a colour (4 x 2).
  Fields f(data);
  f.skip(4);
  f.skip(4);
  const uint32_t count = f.number(4);
  for (uint32_t i = 0; i < count && f.ok(); ++i) {
    const uint32_t type = f.number(1);
    f.skip(1);
    const std::string_view settingName = f.text(f.number(2));
    f.skip(4);
    if (type == 0) {
      f.skip(4);
    } else if (type == 1) {
      const std::string_view value = f.text(f.number(4));
      if (f.ok() && settingName == name) return std::string(value);
    } else if (type == 2) {
      f.skip(8);
    } else {
      return std::nullopt;  // a type the protocol does not have: the rest cannot be read
    }
  }
  return std::nullopt;
}

bool themeNameIsDark(std::string_view themeName) {
  constexpr std::string_view kDark = "-dark";
  if (themeName.size() < kDark.size()) return false;
  const std::string_view end = themeName.substr(themeName.size() - kDark.size());
  return std::equal(end.begin(), end.end(), kDark.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

}  // namespace toolkit
