#include "protocol/json_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace {

using namespace protocol::json;

// The block scan the reader uses against the byte-by-byte rule: every byte value at every
// position of a block of plain bytes, then blocks of bytes near the edges of the rule.
TEST(JsonScan, BlockScanAgreesWithTheByteRule) {
  std::array<unsigned char, kBlockSize> block;
  for (size_t at = 0; at < kBlockSize; ++at) {
    for (int b = 0; b < 256; ++b) {
      block.fill('a');
      block[at] = static_cast<unsigned char>(b);
      const size_t expected = isPlainValidStringByte(block[at]) ? kBlockSize : at;
      ASSERT_EQ(plainValidStringPrefixBytewise(block.data()), expected) << at << " " << b;
      ASSERT_EQ(plainValidStringPrefix(block.data()), expected) << at << " " << b;
    }
  }
  const unsigned char edges[] = {0x00, 0x1F, 0x20, '"', '\\', 'a', 0x7F, 0x80, 0xE2, 0xFF};
  std::mt19937 random(7);
  for (int i = 0; i < 100000; ++i) {
    for (unsigned char& c : block) c = edges[random() % std::size(edges)];
    ASSERT_EQ(plainValidStringPrefix(block.data()), plainValidStringPrefixBytewise(block.data()));
  }
}

// The skips stop at the first byte that needs attention, wherever it falls against the
// blocks, and at the end when there is none.
TEST(JsonScan, SkipsStopAtTheFirstByteThatNeedsAttention) {
  for (size_t size = 0; size <= 3 * kBlockSize + 1; ++size) {
    for (size_t stop = 0; stop <= size; ++stop) {
      std::basic_string<unsigned char> s(size, 0xC3);  // non-ASCII, plain in valid UTF-8 only
      if (stop < size) s[stop] = '"';
      const unsigned char* p = s.data();
      EXPECT_EQ(skipPlainValidStringBytes(p, p + size) - p, static_cast<ptrdiff_t>(stop));
      std::fill(s.begin(), s.begin() + stop, 'x');
      EXPECT_EQ(skipPlainStringBytes(p, p + size) - p, static_cast<ptrdiff_t>(stop));
    }
  }
}

}  // namespace
