#pragma once

// Byte scans shared by the JSON reader and writer: how far a run of bytes goes that needs no
// attention, eight bytes at a time.

#include <cstdint>
#include <cstring>

namespace chat::json {

namespace detail {

inline constexpr uint64_t kOnes = 0x0101010101010101ull;
inline constexpr uint64_t kHighs = 0x8080808080808080ull;

// Non-zero when some byte of v is zero (only for bytes below 0x80, which is all that is
// left once the high bits have been checked).
inline uint64_t hasZeroByte(uint64_t v) { return (v - kOnes) & ~v & kHighs; }
inline uint64_t hasByte(uint64_t v, unsigned char b) { return hasZeroByte(v ^ (kOnes * b)); }
inline uint64_t hasByteBelow(uint64_t v, unsigned char b) { return (v - kOnes * b) & ~v & kHighs; }

inline uint64_t load8(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace detail

// Skips bytes that a JSON string holds unchanged while reading: printable ASCII other
// than the quotation mark and the backslash. Returns the first byte that is not such.
inline const unsigned char* skipPlainStringBytes(const unsigned char* p, const unsigned char* end) {
  using namespace detail;
  while (end - p >= 8) {
    const uint64_t v = load8(p);
    if ((v & kHighs) | hasByteBelow(v, 0x20) | hasByte(v, '"') | hasByte(v, '\\')) break;
    p += 8;
  }
  while (p < end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') ++p;
  return p;
}

// The same for writing, where "<", ">" and "&" are escaped as well.
inline const unsigned char* skipPlainOutputBytes(const unsigned char* p, const unsigned char* end) {
  using namespace detail;
  while (end - p >= 8) {
    const uint64_t v = load8(p);
    if ((v & kHighs) | hasByteBelow(v, 0x20) | hasByte(v, '"') | hasByte(v, '\\') |
        hasByte(v, '<') | hasByte(v, '>') | hasByte(v, '&')) {
      break;
    }
    p += 8;
  }
  while (p < end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\' && *p != '<' && *p != '>' &&
         *p != '&') {
    ++p;
  }
  return p;
}

}  // namespace chat::json
