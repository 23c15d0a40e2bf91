#pragma once

// The hostile contents of one log line, each of a given size in bytes and with no break
// opportunity but the ones it is made of: plain ASCII, CJK, emoji, flags, Arabic, Zalgo (a
// letter under twenty marks), Hangul L V T jamo, form feeds, U+FFFD and one emoji joiner
// chain. The same bytes each time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace windowbench {

inline const std::vector<std::string_view>& hostileKinds() {
  static const std::vector<std::string_view> kinds = {
      "ascii", "cjk", "emoji", "flags", "arabic", "zalgo", "jamo", "formfeeds", "fffd", "joiners"};
  return kinds;
}

using base::appendUtf8;

// bytes of kind, cut at a whole character (a few bytes less at most), without a line feed.
inline std::string hostileLine(std::string_view kind, size_t bytes) {
  std::string s;
  s.reserve(bytes + 64);
  uint32_t n = 0;
  auto next = [&n] { return n++ * 2654435761u >> 7; };
  while (s.size() < bytes) {
    uint32_t r = next();
    if (kind == "ascii") {
      s += static_cast<char>('a' + r % 26);
    } else if (kind == "cjk") {
      appendUtf8(s, 0x4E00 + r % 3500);  // as many ideographs as common text uses
    } else if (kind == "emoji") {
      appendUtf8(s, 0x1F600 + r % 0x50);
    } else if (kind == "flags") {
      appendUtf8(s, 0x1F1E6 + r % 26);
      appendUtf8(s, 0x1F1E6 + (r >> 5) % 26);
    } else if (kind == "arabic") {
      appendUtf8(s, 0x0628 + r % 18);
    } else if (kind == "zalgo") {
      s += static_cast<char>('a' + r % 26);
      for (int m = 0; m < 20; ++m) appendUtf8(s, 0x0300 + next() % 0x70);
    } else if (kind == "jamo") {
      appendUtf8(s, 0x1100 + r % 19);
      appendUtf8(s, 0x1161 + (r >> 5) % 21);
      appendUtf8(s, 0x11A8 + (r >> 10) % 27);
    } else if (kind == "formfeeds") {
      s += '\f';
    } else if (kind == "fffd") {
      appendUtf8(s, 0xFFFD);
    } else {  // joiners: one sequence of people joined by zero-width joiners
      if (!s.empty()) appendUtf8(s, 0x200D);
      appendUtf8(s, 0x1F468 + r % 2);
    }
  }
  return s;
}

}  // namespace windowbench
