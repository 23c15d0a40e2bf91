// The explicit bidi state of a line: what a row starting anywhere is laid out with, found
// once, the same however far the line was scanned before, however far back its controls are.

#include "toolkit/text/bidi_state.h"

#include <gtest/gtest.h>

#include <string>

namespace toolkit {
namespace {

// Enough of the classes for the tests: Hebrew is R, Arabic AL, the isolates and U+2029 theirs.
BidiClass classOf(char32_t c) {
  if (c >= 0x05D0 && c <= 0x05EA) return BidiClass::kR;
  if (c >= 0x0620 && c <= 0x064A) return BidiClass::kAL;
  switch (c) {
    case 0x2066:
      return BidiClass::kLRI;
    case 0x2067:
      return BidiClass::kRLI;
    case 0x2068:
      return BidiClass::kFSI;
    case 0x2069:
      return BidiClass::kPDI;
    case 0x2029:
    case 0x85:
      return BidiClass::kB;
    default:
      return BidiClass::kOther;
  }
}

TEST(Bidi, OverridesAndEmbeddingsAreDrawnAsIsolates) {
  EXPECT_EQ(isolateFor(0x202D), 0x2066u);
  EXPECT_EQ(isolateFor(0x202A), 0x2066u);
  EXPECT_EQ(isolateFor(0x202E), 0x2067u);
  EXPECT_EQ(isolateFor(0x202B), 0x2067u);
  EXPECT_EQ(isolateFor(0x202C), 0x2069u);
  EXPECT_EQ(isolateFor(0x2067), 0x2067u);
  EXPECT_EQ(isolateFor(U'a'), static_cast<char32_t>(U'a'));
}

TEST(Bidi, ARowIsGivenItsParagraphsDirectionAndTheIsolatesOpenAtItsStart) {
  const std::string far(100 * 1024, '-');  // neutral, longer than any window of a row
  struct Case {
    const char* name;
    std::string line;
    std::string before;  // the row starts after the first occurrence of this
    bool rightToLeft;
    std::u16string lead;
  };
  const std::vector<Case> cases = {
      {"plain", "ab cd", "ab ", false, u"\u200E"},
      {"an override open", "ab\u202Ecd ef", "cd ", false, u"\u200E\u2067\u200E"},
      {"an override closed", "ab\u202Ecd\u202C ef", "cd\u202C ", false, u"\u200E"},
      {"nested, with the last strong character at each depth", "\u05D0\u2066x\u2068\u0628 12", "12",
       true, u"\u200F\u2066\u200E\u2067\u061C"},
      {"an override 100 KiB back", "a\u202E" + far + "x", far, false, u"\u200E\u2067"},
      {"a paragraph's direction 100 KiB on", far + "\u05D0", "--", true, u""},
      {"a first-strong isolate's 100 KiB on", "a\u2068" + far + "\u05D0\u2069", "--", false,
       u"\u200E\u2067"},
      {"a paragraph separator ends the isolates", "a\u202E\u05D0\u2029b c", "b ", false, u"\u200E"},
      {"and starts a paragraph of its own direction", "a\u202Eb\u0085\u05D0 c", "\u05D0 ", true,
       u"\u200F"},
      {"an isolate ended where none is open", "a\u2069b c", "b ", false, u"\u200E"},
  };
  for (const Case& c : cases) {
    const std::string text = "x\n" + c.line + "\n";  // the line within a text
    const size_t begin = 2, end = begin + c.line.size();
    const size_t at = begin + c.line.find(c.before) + c.before.size();
    // Asked at once, and after the whole line was scanned: the same.
    LineBidi fresh(begin, end, &classOf);
    const BidiContext first = fresh.contextAt(text, at);
    LineBidi scanned(begin, end, &classOf);
    scanned.scanTo(text, end);
    const BidiContext second = scanned.contextAt(text, at);
    EXPECT_EQ(first.rightToLeft, c.rightToLeft) << c.name;
    EXPECT_EQ(first.lead, c.lead) << c.name;
    EXPECT_EQ(second.rightToLeft, first.rightToLeft) << c.name;
    EXPECT_EQ(second.lead, first.lead) << c.name;
    // The state kept is a small part of the line.
    EXPECT_LE(scanned.bytes(), 4096 + c.line.size() / 8) << c.name;
  }
}

TEST(Bidi, ARowEndsWithAMarkOfTheFirstStrongCharacterAfterItAtItsDepth) {
  struct Case {
    const char* name;
    std::string line;
    std::string row;  // the row is the line's start up to the end of this
    std::u16string trail;
  };
  const std::vector<Case> cases = {
      {"a letter", "abc, def", "abc,", u"\u200E"},
      {"past neutrals and a nested isolate", "a, 12 \u2066b\u2069 \u05D0", "a,", u"\u200F"},
      {"not past the end of its isolate", "\u2067a, \u2069b", "a,", u""},
      {"nor of its paragraph", "a,\u2029b", "a,", u""},
      {"nor far on", "a," + std::string(8000, '-') + "b", "a,", u""},
      {"none at the line's end", "a,", "a,", u""},
  };
  for (const Case& c : cases) {
    LineBidi bidi(0, c.line.size(), &classOf);
    const size_t rowEnd = c.line.find(c.row) + c.row.size();
    EXPECT_EQ(bidi.contextAt(c.line, 0, rowEnd).trail, c.trail) << c.name;
  }
}

TEST(Bidi, AtMostSoManyIsolatesAreCarried) {
  std::string line = "a";
  for (int i = 0; i < 1000; ++i) line += "\u202E";
  line += "b";
  LineBidi bidi(0, line.size(), &classOf);
  const BidiContext context = bidi.contextAt(line, line.size() - 1);
  size_t isolates = 0;
  for (char16_t u : context.lead) isolates += u == u'\u2067';
  EXPECT_EQ(isolates, kMaxCarriedIsolates);
}

}  // namespace
}  // namespace toolkit
