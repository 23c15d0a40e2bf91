#include "chat/fatal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

std::tm stampTime() {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 4;
  t.tm_mday = 1;
  t.tm_hour = 7;
  t.tm_min = 5;
  t.tm_sec = 9;
  return t;
}

TEST(FatalLine, StampAndOneNewline) {
  const std::tm t = stampTime();
  EXPECT_EQ(chat::fatalLine(t, "dial error: x"), "2024/05/01 07:05:09 dial error: x\n");
  EXPECT_EQ(chat::fatalLine(t, "write error: y\n"), "2024/05/01 07:05:09 write error: y\n");
  EXPECT_EQ(chat::fatalLine(t, ""), "2024/05/01 07:05:09 \n");
  EXPECT_EQ(chat::fatalLine(t, "\n"), "2024/05/01 07:05:09 \n");
}

// Text from the network reaches the terminal with no control character left that could move
// the cursor, rewrite the line, set the title or open an escape sequence.
TEST(FatalLine, ControlsInTheMessageBecomeVisibleEscapes) {
  struct Row {
    std::string message;
    std::string shown;
  };
  const Row rows[] = {
      // C0 controls and DEL; tab stays.
      {"a\x1b[2Jb"s, "a\\x1b[2Jb"},
      {"nul\0one\x01 bell\x07 bs\x08 us\x1f del\x7f"s,
       "nul\\x00one\\x01 bell\\x07 bs\\x08 us\\x1f del\\x7f"},
      {"col1\tcol2", "col1\tcol2"},
      {"cr\rlf\nvt\x0b ff\x0c", "cr\\x0dlf\\x0avt\\x0b ff\\x0c"},
      // Only the final newline ends the line: one before it is part of the message.
      {"two\n\n", "two\\x0a"},
      {"\nlead", "\\x0alead"},
      // C1 controls as characters: CSI, OSC, ST, and both ends of the range.
      {"Denied \xC2\x9B"
       "31m \xC2\x9D"
       "0;owned\xC2\x9C",
       "Denied \\u009b31m \\u009d0;owned\\u009c"},
      {"\xC2\x80 \xC2\x9F", "\\u0080 \\u009f"},
      // ...and as raw bytes outside any valid sequence.
      {"raw \x9B"
       "31m \x80 \x9F",
       "raw \\x9b31m \\x80 \\x9f"},
      {"cut \xE2\x82", "cut \xE2\\x82"},
      // Everything else is exact: U+00A0 and above, the euro sign (E2 82 AC, whose
      // continuation byte is 0x82), other invalid bytes, backslashes.
      {"\xC2\xA0 \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\xC2\xA0 \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xA0\xC1\xFF \xC0\x80", "\xA0\xC1\xFF \xC0\\x80"},
      {"path C:\\x1b %s", "path C:\\x1b %s"},
  };
  const std::tm t = stampTime();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown);
    EXPECT_EQ(chat::fatalLine(t, "dial error: " + row.message),
              "2024/05/01 07:05:09 dial error: " + row.shown + "\n");
  }
}

}  // namespace
