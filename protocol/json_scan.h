#pragma once

// Byte scans shared by the JSON reader and writer: which bytes a string holds unchanged, and
// the length of a valid non-ASCII character. The byte tests are the rule everywhere; the
// reader's scan of valid UTF-8, which carries every chat line, also has an SSE2 form that
// looks at sixteen bytes at a time.

#include <bit>
#include <cstddef>
#include <cstdint>

#include "base/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace protocol::json {

// Printable ASCII other than the quotation mark and the backslash: held unchanged while
// reading.
inline bool isPlainStringByte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// The same for writing, where "<", ">" and "&" are escaped as well.
inline bool isPlainOutputByte(unsigned char c) {
  return isPlainStringByte(c) && c != '<' && c != '>' && c != '&';
}

// For text known to be valid UTF-8, where non-ASCII bytes need no attention while reading.
inline bool isPlainValidStringByte(unsigned char c) { return c >= 0x80 || isPlainStringByte(c); }

inline constexpr size_t kBlockSize = 16;

// Of the kBlockSize bytes at p, how many at the front pass isPlainValidStringByte.
inline size_t plainValidStringPrefixBytewise(const unsigned char* p) {
  size_t n = 0;
  while (n < kBlockSize && isPlainValidStringByte(p[n])) ++n;
  return n;
}

#if defined(__SSE2__)
// plainValidStringPrefixBytewise in one pass over the block: bytes below 0x20 (unsigned), the
// quotation mark and the backslash are flagged, and the first flag counts.
inline size_t plainValidStringPrefixSse2(const unsigned char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
  const __m128i flagged = _mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
                                       _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(flagged));
  return bits == 0 ? kBlockSize : static_cast<size_t>(std::countr_zero(bits));
}

inline size_t plainValidStringPrefix(const unsigned char* p) {
  return plainValidStringPrefixSse2(p);
}
#else
inline size_t plainValidStringPrefix(const unsigned char* p) {
  return plainValidStringPrefixBytewise(p);
}
#endif

// Skips the bytes that a JSON string holds unchanged while reading; returns the first byte
// that needs attention, or end.
inline const unsigned char* skipPlainStringBytes(const unsigned char* p, const unsigned char* end) {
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

}  // namespace protocol::json
