// The log's byte buffer: what is appended stays in place and in order, through commits and
// through a move into a larger reservation.

#include "toolkit/text/log_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using toolkit::LogBuffer;

// Appends that cross commit steps and then outgrow a small reservation: the text is what was
// appended, and the bytes do not move until the reservation itself has to.
TEST(LogBuffer, AppendsKeepTheirBytesAcrossCommitsAndAMoveToALargerReservation) {
  LogBuffer buf(2 * LogBuffer::kCommitStep);
  EXPECT_EQ(buf.reserved(), 2 * LogBuffer::kCommitStep);
  EXPECT_TRUE(buf.empty());
  EXPECT_EQ(buf, "");
  std::string expected;
  const char* firstData = nullptr;
  for (size_t i = 0; expected.size() < 5 * LogBuffer::kCommitStep; ++i) {
    const std::string piece = "line " + std::to_string(i) + std::string(i % 4096, 'x') + "\n";
    buf.append(piece);
    expected += piece;
    if (firstData == nullptr) firstData = buf.data();
    if (expected.size() <= 2 * LogBuffer::kCommitStep) {
      EXPECT_EQ(buf.data(), firstData);
    }
    ASSERT_EQ(buf.size(), expected.size());
    ASSERT_GE(buf.capacity(), buf.size());
    ASSERT_LE(buf.capacity(), buf.size() + LogBuffer::kCommitStep);
  }
  EXPECT_GE(buf.reserved(), 5 * LogBuffer::kCommitStep);
  EXPECT_TRUE(buf == expected);
  EXPECT_EQ(buf.substr(0, 7), "line 0\n");
  EXPECT_TRUE(buf.ends_with(expected.substr(expected.size() - 100)));

  buf.assign("fresh\n");
  EXPECT_EQ(buf, "fresh\n");
  EXPECT_EQ(std::string(buf), "fresh\n");
  buf.append("");
  EXPECT_EQ(buf.size(), 6u);
}

// The default reservation holds an eighth of the machine's memory without a move.
TEST(LogBuffer, TheDefaultReservationIsLargeAndCostsNothingUntilWritten) {
  LogBuffer buf;
  EXPECT_GE(buf.reserved(), size_t{64} << 20);
  EXPECT_EQ(buf.capacity(), 0u);
  buf.append("a");
  EXPECT_EQ(buf.capacity(), LogBuffer::kCommitStep);
}

}  // namespace
