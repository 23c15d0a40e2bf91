/*
 * Checks the UTF-8 helpers in three ways: fixed sequences at the edges of the valid ranges, an
 * encode and decode round trip, and random text on which isValidUtf8 must agree with
 * isValidUtf8Reference. The first two pin down single sequences, which the random test then mixes
 * at varying offsets.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/utf8.h"

namespace base {
namespace {

TEST(Utf8, SequenceLengthAtTheBoundaries) {
  struct Case {
    std::string_view bytes;
    size_t length;
  };
  // Length 0 stands for empty input as well as for malformed or cut sequences. The refused
  // neighbours are overlong forms (C1 BF would be U+007F, F0 8F BF BF would be U+FFFF), surrogates
  // (ED A0 80 would be U+D800) and values past the end (F4 90 80 80 would be U+110000).
  const Case cases[] = {
      {"", 0},
      {"a", 1},
      {"\x7F", 1},
      {"\x80", 0},
      {"\xBF", 0},
      {"\xC0\x80", 0},
      {"\xC1\xBF", 0},
      {"\xC2\x80", 2},
      {"\xDF\xBF", 2},
      {"\xC2", 0},
      {"\xC2z", 0},
      {"\xE0\x9F\xBF", 0},
      {"\xE0\xA0\x80", 3},
      {"\xED\x9F\xBF", 3},
      {"\xED\xA0\x80", 0},
      {"\xED\xBF\xBF", 0},
      {"\xEE\x80\x80", 3},
      {"\xEF\xBF\xBF", 3},
      {"\xE2\x82", 0},
      {"\xE2\x82z", 0},
      {"\xF0\x8F\xBF\xBF", 0},
      {"\xF0\x90\x80\x80", 4},
      {"\xF4\x8F\xBF\xBF", 4},
      {"\xF4\x90\x80\x80", 0},
      {"\xF5\x80\x80\x80", 0},
      {"\xF0\x9F\x98", 0},
      {"\xFF", 0},
      {"\xFE", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validUtf8SequenceLength(c.bytes), c.length) << testing::PrintToString(c.bytes);
  }
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"));
  EXPECT_FALSE(isValidUtf8("a\xC3"));
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));
}

TEST(Utf8, AppendAndDecodeAgree) {
  // These values sit on both sides of each change in encoded length and of the surrogate gap from
  // U+D800 to U+DFFF.
  for (char32_t c : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu, 0xFFFFu,
                     0x10000u, 0x10FFFFu}) {
    std::string s;
    appendUtf8(s, c);
    const size_t len = validUtf8SequenceLength(s);
    // Fatal, because the decode below relies on len being the length of a valid sequence.
    ASSERT_EQ(len, s.size()) << std::hex << static_cast<uint32_t>(c);
    EXPECT_EQ(decodeUtf8Sequence(reinterpret_cast<const unsigned char*>(s.data()), len), c);
  }
  EXPECT_EQ(kReplacementUtf8.size(), 3u);
  EXPECT_EQ(validUtf8SequenceLength(kReplacementUtf8), 3u);
}

// The block-wise check against the sequence-wise definition, on text built from the pieces
// that matter at block edges: leads, boundary continuation bytes and cut sequences placed
// at every offset, between runs of ASCII.
TEST(Utf8, BlockCheckAgreesWithTheDefinition) {
  const std::string_view pieces[] = {
      "a",
      "\x7F",
      "\x80",
      "\xBF",
      "\xC0",
      "\xC1",
      "\xC2",
      "\xDF",
      "\xE0",
      "\xE0\xA0",
      "\xED",
      "\xED\x9F",
      "\xED\xA0",
      "\xEF",
      "\xF0",
      "\xF0\x90",
      "\xF0\x8F",
      "\xF4",
      "\xF4\x8F",
      "\xF4\x90",
      "\xF5",
      "\xFF",
      "\xC3\xA9",
      "\xE4\xB8\xAD",
      "\xF0\x9F\x98\x80",
      "\xE2\x80\xA8",
      "abcdefgh",
      "\x9F",
      "\xA0",
      "\x8F",
      "\x90",
  };
  // A fixed seed repeats the same texts on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int i = 0; i < 200000; ++i) {
    // A prefix of 0 to 19 ASCII bytes shifts the pieces across block edges; about half the texts
    // also get an ASCII tail, so cut sequences occur both before more text and at the very end.
    std::string s(rng() % 20, 'x');
    const int n = static_cast<int>(rng() % 8);
    for (int k = 0; k < n; ++k) s += pieces[rng() % std::size(pieces)];
    if (rng() % 2) s += std::string(rng() % 20, 'y');
    ASSERT_EQ(isValidUtf8(s), isValidUtf8Reference(s)) << testing::PrintToString(s);
  }
}

}  // namespace
}  // namespace base
