// Compressed messages and the memory the reader takes: inflation with a fresh inflater per
// message, its failures, a decompression bomb stopped at the size limit, and payload storage
// that grows with the bytes received rather than with a declared length.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "net/read_buffer.h"
#include "net/ws/ws_reader.h"
#include "tests/net/ws/frames.h"

// GCC cannot see that this operator new and delete pair up through malloc and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The largest single allocation made while a test watches, to tell storage that follows the
// bytes received from storage sized by a frame header.
static std::atomic<size_t> g_largestAllocation{0};

void* operator new(size_t n) {
  size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
  while (n > seen && !g_largestAllocation.compare_exchange_weak(seen, n)) {
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }  // NOLINT
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace tesk_test;
using net::ws::kContinuation;
using net::ws::kText;

constexpr uint8_t kRsv1 = 0x40;

struct Reader {
  explicit Reader(Bytes bytes, bool compression = true, size_t chunk = SIZE_MAX)
      : stream(std::move(bytes), chunk), buffer(stream), reader(buffer, sink, compression) {}
  MemoryStream stream;
  net::ReadBuffer buffer;
  RecordingSink sink;
  net::ws::MessageReader reader;
};

Bytes text(size_t n) {
  Bytes s;
  while (s.size() < n) s += "chat line " + std::to_string(s.size()) + " with some words; ";
  s.resize(n);
  return s;
}

TEST(CompressedMessages, InflateSingleAndFragmented) {
  const Bytes big = text(200000);
  const Bytes z = deflateMessage(big);
  Bytes fragmented;
  for (size_t pos = 0; pos < z.size(); pos += 1000) {
    bool last = pos + 1000 >= z.size();
    fragmented +=
        frame(pos == 0 ? kText : kContinuation, z.substr(pos, 1000), last, pos == 0 ? kRsv1 : 0);
  }
  // The sender may also end its stream with a final block; what follows it is ignored.
  z_stream zs{};
  deflateInit2(&zs, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  Bytes finalBlock(256, '\0');
  Bytes hello = "hello";
  zs.next_in = reinterpret_cast<Bytef*>(hello.data());
  zs.avail_in = 5;
  zs.next_out = reinterpret_cast<Bytef*>(finalBlock.data());
  zs.avail_out = 256;
  deflate(&zs, Z_FINISH);
  finalBlock.resize(256 - zs.avail_out);
  deflateEnd(&zs);

  Bytes stream = frame(kText, deflateMessage("{\"type\":\"message\"}"), true, kRsv1) + fragmented +
                 frame(kText, "plain") + frame(kText, deflateMessage(""), true, kRsv1) +
                 frame(kText, finalBlock, true, kRsv1);
  for (size_t chunk : {SIZE_MAX, size_t{1}, size_t{4096}}) {
    Reader r(stream, true, chunk);
    auto all = readAll(r.reader);
    ASSERT_EQ(all.messages.size(), 5u) << all.failure.text;
    EXPECT_EQ(all.messages[0].data, "{\"type\":\"message\"}");
    EXPECT_EQ(all.messages[1].data, big);
    EXPECT_EQ(all.messages[2].data, "plain");
    EXPECT_EQ(all.messages[3].data, "");
    EXPECT_EQ(all.messages[4].data, "hello");
  }
}

TEST(CompressedMessages, EachMessageStartsAFreshInflater) {
  // The second message refers back into the first, as a sender with context takeover would.
  z_stream shared{};
  deflateInit2(&shared, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  const Bytes line = "a line long enough to be found again in the window";
  Bytes first = deflateMessage(line, &shared);
  Bytes second = deflateMessage(line, &shared);
  deflateEnd(&shared);
  Reader r(frame(kText, first, true, kRsv1) + frame(kText, second, true, kRsv1));
  auto all = readAll(r.reader);
  ASSERT_EQ(all.messages.size(), 1u);
  EXPECT_EQ(all.messages[0].data, line);
  EXPECT_EQ(all.failure.text, "invalid distance too far back");
  EXPECT_TRUE(r.sink.sent.empty());
}

TEST(CompressedMessages, PayloadsThatDoNotInflate) {
  const std::pair<Bytes, const char*> cases[] = {
      {Bytes("\x00\x05\x00\x00\x00", 5), "invalid stored block lengths"},
      {Bytes("\x07", 1), "invalid block type"},
      // An empty payload is no DEFLATE data at all: the marker bytes then read as a bad block.
      {"", "invalid stored block lengths"},
      // A fixed-Huffman block that never ends swallows the tail and still wants more.
      {deflateMessage(text(5000)).substr(0, 40), nullptr},
  };
  for (const auto& [payload, textWanted] : cases) {
    Reader r(frame(kText, payload, true, kRsv1));
    auto m = r.reader.read();
    ASSERT_FALSE(m.ok());
    if (textWanted) {
      EXPECT_EQ(m.error().text, textWanted);
    }
    EXPECT_FALSE(m.error().text.empty());
    EXPECT_TRUE(r.sink.sent.empty());
  }
}

TEST(CompressedMessages, ABombStopsAtTheLimitByItsInflatedSize) {
  const Bytes zeros(8 << 20, '\0');
  const Bytes z = deflateMessage(zeros);  // a few KiB
  for (auto [limit, ok] : {std::pair{zeros.size(), true}, std::pair{zeros.size() - 1, false},
                           std::pair{size_t{1} << 20, false}}) {
    Reader r(frame(kText, z, true, kRsv1));
    r.reader.setMessageLimit(limit);
    g_largestAllocation = 0;
    auto m = r.reader.read();
    EXPECT_EQ(m.ok(), ok);
    if (ok) {
      EXPECT_EQ(m->data, zeros);
    } else {
      EXPECT_EQ(m.error().text, "websocket: read limit exceeded");
      EXPECT_LE(g_largestAllocation.load(), limit + 1);
    }
    EXPECT_TRUE(r.sink.sent.empty());
  }
}

TEST(MessageMemory, GrowsWithTheBytesReceivedNotWithTheDeclaredLength) {
  // The header promises 2 GiB (within the size limit); 100 KB arrive, then the stream ends.
  Bytes header("\x81\x7F\x00\x00\x00\x00\x80\x00\x00\x00", 10);
  for (bool compression : {false, true}) {
    Reader r(header + text(100000), compression, 16384);
    r.reader.setMessageLimit(uint64_t{4} << 30);
    g_largestAllocation = 0;
    EXPECT_EQ(r.reader.read().error().text,
              "websocket: close 1006 (abnormal closure): unexpected EOF");
    EXPECT_LT(g_largestAllocation.load(), size_t{300000});
  }
}

TEST(MessageMemory, ALargeMessageTakesAtMostTwiceItsSize) {
  const Bytes big = text(5 << 20);
  Reader r(frame(kText, big), false, 16384);
  g_largestAllocation = 0;
  auto m = r.reader.read();
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->data, big);
  EXPECT_LE(g_largestAllocation.load(), 2 * big.size() + 1);
}

}  // namespace
