#pragma once

// UTF-8 rules shared by the JSON codec and the WebSocket close-frame check.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// Length of the valid UTF-8 sequence that starts at p[0] (1 to 4), or 0 when no valid
// sequence starts there; p < end. Inline because the codec calls it once per non-ASCII
// character on its hot paths.
inline size_t utf8SequenceLengthAt(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  const size_t avail = static_cast<size_t>(end - p);
  if (c < 0x80) return 1;
  if (c < 0xC2) return 0;  // a continuation byte, or the lead of an overlong 2-byte form
  if (c < 0xE0) return (avail >= 2 && (p[1] & 0xC0) == 0x80) ? 2 : 0;
  if (c < 0xF0) {
    if (avail < 3) return 0;
    const unsigned char c1 = p[1];
    // E0 needs A0..BF (no overlong form), ED needs 80..9F (no surrogate).
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    if (c1 < lo || c1 > hi || (p[2] & 0xC0) != 0x80) return 0;
    return 3;
  }
  if (c < 0xF5) {
    if (avail < 4) return 0;
    const unsigned char c1 = p[1];
    // F0 needs 90..BF (no overlong form), F4 needs 80..8F (nothing past U+10FFFF).
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    if (c1 < lo || c1 > hi || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
    return 4;
  }
  return 0;
}

// Length of the valid UTF-8 sequence that starts at s[0] (1 to 4), or 0 when no valid
// sequence starts there (s empty, a stray continuation byte, an overlong form, a surrogate,
// a code point past U+10FFFF, or a sequence cut short).
size_t validUtf8SequenceLength(std::string_view s);

bool isValidUtf8(std::string_view s);

// The code point of a valid sequence of length len (as given by utf8SequenceLengthAt).
char32_t decodeUtf8Sequence(const unsigned char* p, size_t len);

// Appends the UTF-8 form of c (at most U+10FFFF, not a surrogate).
void appendUtf8(std::string& out, char32_t c);

// The replacement character U+FFFD in UTF-8.
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

}  // namespace base
