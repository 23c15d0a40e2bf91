/*
 * Pins the format of a fatal line: a zero-padded stamp, one space, the text, and a single newline
 * even when the text already has one.
 */
#include "chat/fatal.h"

#include <gtest/gtest.h>

namespace {

TEST(FatalLine, StampAndOneNewline) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 4;
  t.tm_mday = 1;
  t.tm_hour = 7;
  t.tm_min = 5;
  t.tm_sec = 9;
  EXPECT_EQ(chat::fatalLine(t, "dial error: x"), "2024/05/01 07:05:09 dial error: x\n");
  EXPECT_EQ(chat::fatalLine(t, "write error: y\n"), "2024/05/01 07:05:09 write error: y\n");
  EXPECT_EQ(chat::fatalLine(t, ""), "2024/05/01 07:05:09 \n");
}

}  // namespace
