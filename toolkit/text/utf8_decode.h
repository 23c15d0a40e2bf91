#pragma once

// Decoding UTF-8 one code point at a time for measuring and wrapping text.

#include <cstddef>
#include <string_view>

#include "base/utf8.h"

namespace toolkit {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Whether c is a UTF-8 continuation byte (10xxxxxx), which starts no character.
inline bool isUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where a slice of text[..., end) meant to end at cut ends so as to split no character: cut
// moved back over at most three continuation bytes; end itself is never moved.
inline size_t cutAtCharacter(std::string_view text, size_t cut, size_t end) {
  if (cut >= end) return cut;
  for (int back = 0; back < 3 && isUtf8Continuation(text[cut]); ++back) --cut;
  return cut;
}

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
