#pragma once

// Decoding UTF-8 one code point at a time for measuring and wrapping text.

#include <cstddef>
#include <string_view>

#include "base/utf8.h"

namespace toolkit {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// The code point that starts at s[pos] and its length in bytes; a byte that starts no valid
// sequence reads as U+FFFD one byte long, so every byte of the text is accounted for.
inline char32_t decodeUtf8At(std::string_view s, size_t pos, size_t& length) {
  auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    length = 1;
    return b0;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = base::utf8SequenceLengthAt(p + pos, p + s.size());
  if (n == 0) {
    length = 1;
    return kReplacementChar;
  }
  length = n;
  char32_t c = (n == 2) ? (b0 & 0x1F) : (n == 3) ? (b0 & 0x0F) : (b0 & 0x07);
  for (size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  return c;
}

}  // namespace toolkit
