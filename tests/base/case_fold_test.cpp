#include <gtest/gtest.h>

#include "base/case_fold.h"

namespace base {
namespace {

TEST(CaseFold, EveryCharacterStandsForTheSmallestOfItsOrbit) {
  struct Case {
    char32_t c;
    char32_t smallest;
  };
  const Case cases[] = {
      {U'a', U'A'},       {U'A', U'A'},       {U'z', U'Z'},         {U'0', U'0'},
      {U'_', U'_'},       {U'k', U'K'},       {0x212A, U'K'},    // KELVIN SIGN
      {U's', U'S'},       {0x017F, U'S'},                        // LATIN SMALL LETTER LONG S
      {0x00E5, 0x00C5},   {0x212B, 0x00C5},                      // ANGSTROM SIGN
      {0x03C3, 0x03A3},   {0x03C2, 0x03A3},                      // sigma, final sigma
      {0x03BC, 0x00B5},   {0x039C, 0x00B5},                      // mu and MICRO SIGN
      {0x1E9E, 0x00DF},   {0x0130, 0x0130},   {0x0131, 0x0131},  // no simple folding
      {0x0101, 0x0100},   {0x0100, 0x0100},   {0x0178, 0x00FF},     {0x00FF, 0x00FF},
      {0xAB70, 0x13A0},   {0x13A0, 0x13A0},  // Cherokee
      {0x10428, 0x10400}, {0x1E943, 0x1E921}, {0x10FFFF, 0x10FFFF}, {0x4E2D, 0x4E2D},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(foldOrbitMin(c.c)), static_cast<uint32_t>(c.smallest))
        << std::hex << static_cast<uint32_t>(c.c);
  }
}

TEST(CaseFold, EqualFold) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"type", "type", true},
      {"TYPE", "type", true},
      {"tYpE", "type", true},
      {"me\xC5\xBF\xC5\xBF"
       "age",
       "message", true},
      {"\xE2\x84\xAA"
       "ey",
       "key", true},
      {"\xCF\x82", "\xCE\xA3", true},  // final sigma and capital sigma
      {"", "", true},
      {"typ", "type", false},
      {"types", "type", false},
      {"typ\xC3\xA9", "type", false},
      {"typ\xFF", "type", false},
      {"typ\xFF", "typ\xFF", true},
      {"\xC4\xB0", "i", false},
      {"\xC4\xB1", "i", false},
      {"@", "`", false},  // only letters fold
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equalFold(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(equalFold(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace base
