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

namespace detail {

// Per lead byte: the sequence's length (0 for a byte that leads none) and the range its
// second byte must lie in, which excludes overlong forms, surrogates and code points past
// U+10FFFF.
struct Utf8Lead {
  uint8_t length;
  uint8_t low;
  uint8_t high;
};

constexpr Utf8Lead utf8Lead(unsigned c) {
  if (c < 0x80) return {1, 0, 0};
  if (c < 0xC2) return {0, 0, 0};
  if (c < 0xE0) return {2, 0x80, 0xBF};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c < 0xF0) return {3, 0x80, 0xBF};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c < 0xF4) return {4, 0x80, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

struct Utf8LeadTable {
  Utf8Lead lead[256];
  constexpr Utf8LeadTable() : lead() {
    for (unsigned c = 0; c < 256; ++c) lead[c] = utf8Lead(c);
  }
};

inline constexpr Utf8LeadTable kUtf8Leads{};

}  // namespace detail

// utf8SequenceLengthAt for a position with at least four bytes readable: a table look-up
// and one test of all continuation bytes together, with no branch on the sequence's length,
// since mixed-script text would mispredict one.
inline size_t utf8SequenceLengthAt4(const unsigned char* p) {
  const detail::Utf8Lead lead = detail::kUtf8Leads.lead[p[0]];
  if (lead.length < 2) return lead.length;
  // Bytes 2 and 3 must be continuation bytes as far as the sequence reaches.
  static constexpr uint32_t kMask[5] = {0, 0, 0, 0xC0, 0xC0C0};
  static constexpr uint32_t kWant[5] = {0, 0, 0, 0x80, 0x8080};
  const uint32_t tail = uint32_t{p[2]} | (uint32_t{p[3]} << 8);
  const bool ok =
      static_cast<uint8_t>(p[1] - lead.low) <= static_cast<uint8_t>(lead.high - lead.low) &&
      (tail & kMask[lead.length]) == kWant[lead.length];
  return ok ? lead.length : 0;
}

// Length of the valid UTF-8 sequence that starts at s[0] (1 to 4), or 0 when no valid
// sequence starts there (s empty, a stray continuation byte, an overlong form, a surrogate,
// a code point past U+10FFFF, or a sequence cut short).
size_t validUtf8SequenceLength(std::string_view s);

// Whether all of s is valid UTF-8; thirty-two bytes at a time where the CPU has AVX2.
bool isValidUtf8(std::string_view s);

// The same, one sequence at a time: the definition that isValidUtf8 is tested against.
bool isValidUtf8Reference(std::string_view s);

// The code point of a valid sequence of length len (as given by utf8SequenceLengthAt).
char32_t decodeUtf8Sequence(const unsigned char* p, size_t len);

// Writes the UTF-8 form of c (at most U+10FFFF, not a surrogate) at out, which has room for
// four bytes; gives the bytes written.
inline size_t writeUtf8(char* out, char32_t c) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// Appends the UTF-8 form of c (at most U+10FFFF, not a surrogate).
void appendUtf8(std::string& out, char32_t c);

// The replacement character U+FFFD in UTF-8.
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

}  // namespace base
