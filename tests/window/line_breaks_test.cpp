/*
 * Runs a table of strings through lineBreaksToSpaces: \r\n counts as one break and gives one
 * space, two \n in a row give two, and a tab stays as it is.
 */
#include "toolkit/line_breaks.h"

#include <gtest/gtest.h>

namespace toolkit {
namespace {

TEST(LineBreaksToSpaces, EachLineBreakBecomesOneSpace) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"one line", "one line"},
      {"first\nsecond", "first second"},
      {"first\r\nsecond", "first second"},
      {"first\rsecond", "first second"},
      {"a\n\nb", "a  b"},
      {"\nedge\n", " edge "},
      {"keep\ttab", "keep\ttab"},
  };
  for (const Case& c : cases) EXPECT_EQ(lineBreaksToSpaces(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace toolkit
