// The connection's read buffer: bytes primed into it come before the stream's, and must fit.

#include "net/read_buffer.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/memory_stream.h"

namespace {

std::span<const uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(ReadBuffer, PrimedBytesComeBeforeTheStreamsAndMustFitTheFreeRoom) {
  tesk_test::MemoryStream stream("stream");
  net::ReadBuffer buf(stream);
  ASSERT_TRUE(buf.fill(2));
  buf.consume(2);  // "ream" buffered, behind two consumed bytes
  const std::string primed(net::ReadBuffer::kSize - 4, 'p');
  buf.prime(bytesOf(primed));
  EXPECT_EQ(buf.size(), net::ReadBuffer::kSize);
  std::string all(buf.size(), '\0');
  ASSERT_EQ(*buf.read({reinterpret_cast<uint8_t*>(all.data()), all.size()}), all.size());
  EXPECT_EQ(all, "ream" + primed);
  EXPECT_EQ(stream.unread(), "");
  // One byte more than the free room is a caller's fault (checked where assertions are on).
  EXPECT_DEBUG_DEATH(buf.prime(bytesOf(std::string(net::ReadBuffer::kSize + 1, 'x'))),
                     "more bytes than the free room");
}

}  // namespace
