/*
 * Checks which single characters count as plain and which clusters count as emoji. Each test walks
 * its own table of samples and names the failing one, a code point in hex. The tests share no
 * state.
 */
#include "toolkit/text/char_classes.h"

#include <gtest/gtest.h>

namespace toolkit {
namespace {

TEST(CharClasses, PlainCharactersNeedNoShapingAndStandAlone) {
  for (char32_t c : {U'a', U' ', U'\t', U'\r', U'\u00e9', U'\u0416', U'\u03a9', U'\u2014',
                     U'\u3042', U'\u30a2', U'\u4e2d', U'\uac00', U'\ud7a3', U'\uff01', U'\u3000'})
    EXPECT_TRUE(isPlainChar(c)) << std::hex << static_cast<uint32_t>(c);
  // Near neighbours of the accepted samples are refused: line feed though tab and carriage return
  // pass, and the lone jamo U+1100 and U+11A8 though the composed syllable U+AC00 passes.
  for (char32_t c :
       {U'\n',         char32_t{0},   char32_t{0x7f}, U'\u00ad', U'\u0301', U'\u05d0', U'\u0627',
        U'\u0928',     U'\u0e2a',     U'\u200d',      U'\ufe0f', U'\u1100', U'\u11a8', U'\u3099',
        U'\U0001F600', U'\U0001F1E9', U'\U0001F3FD',  U'\u2066', U'\u202e', U'\ue000'})
    EXPECT_FALSE(isPlainChar(c)) << std::hex << static_cast<uint32_t>(c);
}

TEST(CharClasses, EmojiClustersAreThoseWithEmojiPresentation) {
  struct Case {
    const char* cluster;
    bool emoji;
  };
  // A variation selector overrides the default either way: U+2764 alone is text but emoji with
  // U+FE0F, while U+1F600 alone is emoji but not with U+FE0E.
  for (const Case& c : {
           Case{"\U0001F600", true},                                  // grinning face
           Case{"\U0001F44D\U0001F3FD", true},                        // thumbs up, skin tone
           Case{"\U0001F1E9\U0001F1EA", true},                        // a flag
           Case{"\U0001F468\u200D\U0001F469\u200D\U0001F467", true},  // a family
           Case{"\u2764\uFE0F", true},   // heart with the emoji selector
           Case{"#\uFE0F\u20E3", true},  // a keycap
           Case{"\u2764", false},        // heart, text by default
           Case{"\U0001F600\uFE0E", false},
           Case{"a", false},
           Case{"\u4e2d", false},
       })
    EXPECT_EQ(isEmojiCluster(c.cluster), c.emoji) << c.cluster;
}

}  // namespace
}  // namespace toolkit
