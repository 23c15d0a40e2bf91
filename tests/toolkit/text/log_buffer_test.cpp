// The log's byte buffer: what is appended stays in place and in order, through commits and
// through a move into a larger reservation.

#include "toolkit/text/log_buffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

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

// Once the text is a few steps long, the buffer's own thread backs the steps after it with
// memory before the text reaches them.
TEST(LogBuffer, TheStepsAfterAGrowingTextAreBackedAheadOfIt) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
#ifdef MADV_POPULATE_WRITE
  void* probe = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  const bool populates = madvise(probe, page, MADV_POPULATE_WRITE) == 0;
  munmap(probe, page);
  if (!populates) GTEST_SKIP() << "this kernel refuses MADV_POPULATE_WRITE (Linux 5.14 and later)";
#else
  GTEST_SKIP() << "built without MADV_POPULATE_WRITE (Linux 5.14 and later)";
#endif
  LogBuffer buf(16 * LogBuffer::kCommitStep);
  const std::string step(LogBuffer::kCommitStep, 'x');
  for (int i = 0; i < 3; ++i) buf.append(step);
  ASSERT_EQ(buf.capacity(), 3 * LogBuffer::kCommitStep);
  // The next step's pages, as the kernel has them; they are not written before the check.
  auto resident = [&] {
    std::vector<unsigned char> pages(LogBuffer::kCommitStep / page);
    auto* next = const_cast<char*>(buf.data() + buf.capacity());
    if (mincore(next, LogBuffer::kCommitStep, pages.data()) != 0) return false;
    for (unsigned char p : pages) {
      if ((p & 1) == 0) return false;
    }
    return true;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!resident() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(resident());
  buf.append(step);
  EXPECT_TRUE(buf == step + step + step + step);
}

}  // namespace
