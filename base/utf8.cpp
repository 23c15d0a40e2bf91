#include "base/utf8.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace base {

namespace {

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

bool isValidUtf8Scalar(const unsigned char* p, const unsigned char* end) {
  while (p < end) {
    // Eight ASCII bytes at a time.
    uint64_t word;
    if (end - p >= 8 && (std::memcpy(&word, p, 8), (word & 0x8080808080808080ull) == 0)) {
      p += 8;
      continue;
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const size_t len = utf8SequenceLengthAt(p, end);
    if (len == 0) return false;
    p += len;
  }
  return true;
}

#if defined(__x86_64__)

// Thirty-two bytes at a time with AVX2, for the CPUs that have it: the bytes one, two and
// three places back are looked up in three 16-entry tables (high nibble of the byte before,
// its low nibble, high nibble of the byte itself) whose entries are bit sets of the faults
// the pair could show; a fault is there when all three agree. A byte after a lead of
// three or four must be a continuation, and a block must not end inside a sequence.
namespace avx2 {

constexpr uint8_t kTooShort = 1 << 0;  // a lead followed by a non-continuation
constexpr uint8_t kTooLong = 1 << 1;   // ASCII followed by a continuation
constexpr uint8_t kOverlong3 = 1 << 2;
constexpr uint8_t kTooLarge = 1 << 3;
constexpr uint8_t kSurrogate = 1 << 4;
constexpr uint8_t kOverlong2 = 1 << 5;
constexpr uint8_t kTooLarge1000 = 1 << 6;
constexpr uint8_t kOverlong4 = 1 << 6;
constexpr uint8_t kTwoConts = 1 << 7;  // a continuation after a continuation
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

[[gnu::target("avx2")]] inline __m256i table(const uint8_t (&t)[16]) {
  const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
  return _mm256_broadcastsi128_si256(half);
}

constexpr uint8_t kByte1High[16] = {
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTwoConts,
    kTwoConts,
    kTwoConts,
    kTwoConts,
    kTooShort | kOverlong2,
    kTooShort,
    kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,
};
constexpr uint8_t kByte1Low[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,
    kCarry | kOverlong2,
    kCarry,
    kCarry,
    kCarry | kTooLarge,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
};
constexpr uint8_t kByte2High[16] = {
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
};
// A block whose last three bytes exceed these ends inside a sequence.
constexpr uint8_t kIncompleteAbove[32] = {
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,      255,      255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0xF0 - 1, 0xE0 - 1, 0xC0 - 1,
};

class Blocks {
 public:
  [[gnu::target("avx2")]] Blocks()
      : byte1High_(table(kByte1High)),
        byte1Low_(table(kByte1Low)),
        byte2High_(table(kByte2High)),
        incompleteAbove_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(kIncompleteAbove))) {}

  [[gnu::target("avx2")]] void add(__m256i in) {
    if (_mm256_movemask_epi8(in) == 0) {
      error_ = _mm256_or_si256(error_, incomplete_);
      incomplete_ = _mm256_setzero_si256();
    } else {
      const __m256i nibble = _mm256_set1_epi8(0x0F);
      const __m256i carried = _mm256_permute2x128_si256(prev_, in, 0x21);
      const __m256i p1 = _mm256_alignr_epi8(in, carried, 15);
      const __m256i p2 = _mm256_alignr_epi8(in, carried, 14);
      const __m256i p3 = _mm256_alignr_epi8(in, carried, 13);
      const __m256i special = _mm256_and_si256(
          _mm256_and_si256(
              _mm256_shuffle_epi8(byte1High_, _mm256_and_si256(_mm256_srli_epi16(p1, 4), nibble)),
              _mm256_shuffle_epi8(byte1Low_, _mm256_and_si256(p1, nibble))),
          _mm256_shuffle_epi8(byte2High_, _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble)));
      // After E0..EF two back, or F0..FF three back, a continuation must follow.
      const __m256i third = _mm256_subs_epu8(p2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
      const __m256i fourth = _mm256_subs_epu8(p3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
      const __m256i must = _mm256_and_si256(_mm256_or_si256(third, fourth),
                                            _mm256_set1_epi8(static_cast<char>(0x80)));
      error_ = _mm256_or_si256(error_, _mm256_xor_si256(must, special));
      incomplete_ = _mm256_subs_epu8(in, incompleteAbove_);
    }
    prev_ = in;
  }

  [[gnu::target("avx2")]] bool ok() const {
    const __m256i e = _mm256_or_si256(error_, incomplete_);
    return _mm256_testz_si256(e, e) != 0;
  }

 private:
  __m256i byte1High_, byte1Low_, byte2High_, incompleteAbove_;
  __m256i prev_ = _mm256_setzero_si256();
  __m256i error_ = _mm256_setzero_si256();
  __m256i incomplete_ = _mm256_setzero_si256();
};

[[gnu::target("avx2")]] bool isValidUtf8(const unsigned char* p, const unsigned char* end) {
  Blocks blocks;
  for (; end - p >= 32; p += 32) {
    blocks.add(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  if (p < end) {
    unsigned char tail[32] = {};
    std::memcpy(tail, p, static_cast<size_t>(end - p));
    blocks.add(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail)));
  }
  return blocks.ok();
}

}  // namespace avx2

#endif

}  // namespace

size_t validUtf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  return utf8SequenceLengthAt(bytes(s), bytes(s) + s.size());
}

bool isValidUtf8(std::string_view s) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return avx2::isValidUtf8(bytes(s), bytes(s) + s.size());
#endif
  return isValidUtf8Scalar(bytes(s), bytes(s) + s.size());
}

bool isValidUtf8Reference(std::string_view s) {
  return isValidUtf8Scalar(bytes(s), bytes(s) + s.size());
}

char32_t decodeUtf8Sequence(const unsigned char* p, size_t len) {
  switch (len) {
    case 1:
      return p[0];
    case 2:
      return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3:
      return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
             (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
}

void appendUtf8(std::string& out, char32_t c) {
  char b[4];
  out.append(b, writeUtf8(b, c));
}

}  // namespace base
