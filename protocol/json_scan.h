#pragma once

// Byte scans shared by the JSON reader and writer: how many bytes at the front of a block
// need no attention, sixteen bytes at a time with SSE2 (eight with plain 64-bit words
// elsewhere), and the length of a valid non-ASCII character.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace chat::json {

#if defined(__SSE2__)

inline constexpr size_t kBlockSize = 16;

namespace detail {
// Flags bytes below 0x20 and, as the comparison is signed, every byte from 0x80 up.
inline __m128i controlOrHigh(__m128i v) { return _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)); }
inline __m128i equal(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
inline size_t firstFlagged(__m128i m) {
  const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m));
  return bits == 0 ? kBlockSize : static_cast<size_t>(std::countr_zero(bits));
}
inline __m128i load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
}  // namespace detail

// Of the kBlockSize bytes at p, how many at the front a JSON string holds unchanged while
// reading: printable ASCII other than the quotation mark and the backslash.
inline size_t plainStringPrefix(const unsigned char* p) {
  using namespace detail;
  const __m128i v = load(p);
  return firstFlagged(_mm_or_si128(_mm_or_si128(controlOrHigh(v), equal(v, '"')), equal(v, '\\')));
}

// The same for writing, where "<", ">" and "&" are escaped as well.
inline size_t plainOutputPrefix(const unsigned char* p) {
  using namespace detail;
  const __m128i v = load(p);
  const __m128i a = _mm_or_si128(_mm_or_si128(controlOrHigh(v), equal(v, '"')), equal(v, '\\'));
  const __m128i b = _mm_or_si128(_mm_or_si128(equal(v, '<'), equal(v, '>')), equal(v, '&'));
  return firstFlagged(_mm_or_si128(a, b));
}

namespace detail {
// Flags bytes below 0x20, unsigned.
inline __m128i control(__m128i v) {
  return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
}
}  // namespace detail

// For text known to be valid UTF-8, where non-ASCII bytes need no attention while reading.
inline size_t plainValidStringPrefix(const unsigned char* p) {
  using namespace detail;
  const __m128i v = load(p);
  return firstFlagged(_mm_or_si128(_mm_or_si128(control(v), equal(v, '"')), equal(v, '\\')));
}

// For text known to be valid UTF-8 while writing: only 0xE2, which leads U+2028 and U+2029,
// needs a look among the non-ASCII bytes.
inline size_t plainValidOutputPrefix(const unsigned char* p) {
  using namespace detail;
  const __m128i v = load(p);
  const __m128i a = _mm_or_si128(_mm_or_si128(control(v), equal(v, '"')), equal(v, '\\'));
  const __m128i b = _mm_or_si128(_mm_or_si128(equal(v, '<'), equal(v, '>')), equal(v, '&'));
  return firstFlagged(_mm_or_si128(_mm_or_si128(a, b), equal(v, static_cast<char>(0xE2))));
}

#else

inline constexpr size_t kBlockSize = 8;

namespace detail {
inline constexpr uint64_t kOnes = 0x0101010101010101ull;
inline constexpr uint64_t kHighs = 0x8080808080808080ull;
// The high bit of each zero byte; exact at the lowest flagged byte (borrows only flag
// bytes above a true one), which is all that is used.
inline uint64_t zeroBytes(uint64_t v) { return (v - kOnes) & ~v & kHighs; }
inline uint64_t bytesEqual(uint64_t v, unsigned char b) { return zeroBytes(v ^ (kOnes * b)); }
inline uint64_t bytesBelow(uint64_t v, unsigned char b) { return (v - kOnes * b) & ~v & kHighs; }
inline uint64_t load(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}
inline size_t firstFlagged(uint64_t m) {
  return m == 0 ? kBlockSize : static_cast<size_t>(std::countr_zero(m) >> 3);
}
}  // namespace detail

inline size_t plainStringPrefix(const unsigned char* p) {
  using namespace detail;
  const uint64_t v = load(p);
  return firstFlagged((v & kHighs) | bytesBelow(v, 0x20) | bytesEqual(v, '"') |
                      bytesEqual(v, '\\'));
}

inline size_t plainOutputPrefix(const unsigned char* p) {
  using namespace detail;
  const uint64_t v = load(p);
  return firstFlagged((v & kHighs) | bytesBelow(v, 0x20) | bytesEqual(v, '"') |
                      bytesEqual(v, '\\') | bytesEqual(v, '<') | bytesEqual(v, '>') |
                      bytesEqual(v, '&'));
}

#endif

inline bool isPlainStringByte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

inline bool isPlainOutputByte(unsigned char c) {
  return isPlainStringByte(c) && c != '<' && c != '>' && c != '&';
}

inline bool isPlainValidStringByte(unsigned char c) { return c >= 0x80 || isPlainStringByte(c); }

inline bool isPlainValidOutputByte(unsigned char c) {
  return (c >= 0x80 && c != 0xE2) || isPlainOutputByte(c);
}

#if !defined(__SSE2__)
inline size_t plainValidStringPrefix(const unsigned char* p) {
  size_t n = 0;
  while (n < kBlockSize && isPlainValidStringByte(p[n])) ++n;
  return n;
}

inline size_t plainValidOutputPrefix(const unsigned char* p) {
  size_t n = 0;
  while (n < kBlockSize && isPlainValidOutputByte(p[n])) ++n;
  return n;
}
#endif

// Skips the bytes that a JSON string holds unchanged while reading; returns the first byte
// that needs attention, or end.
inline const unsigned char* skipPlainStringBytes(const unsigned char* p, const unsigned char* end) {
  while (static_cast<size_t>(end - p) >= kBlockSize) {
    const size_t n = plainStringPrefix(p);
    p += n;
    if (n != kBlockSize) return p;
  }
  while (p < end && isPlainStringByte(*p)) ++p;
  return p;
}

// skipPlainStringBytes for text known to be valid UTF-8.
inline const unsigned char* skipPlainValidStringBytes(const unsigned char* p,
                                                      const unsigned char* end) {
  while (static_cast<size_t>(end - p) >= kBlockSize) {
    const size_t n = plainValidStringPrefix(p);
    p += n;
    if (n != kBlockSize) return p;
  }
  while (p < end && isPlainValidStringByte(*p)) ++p;
  return p;
}

// The length of the valid UTF-8 sequence at p (p < end), or 0: the four-byte fast path
// wherever four bytes are left.
inline size_t sequenceLength(const unsigned char* p, const unsigned char* end) {
  return end - p >= 4 ? base::utf8SequenceLengthAt4(p) : base::utf8SequenceLengthAt(p, end);
}

}  // namespace chat::json
