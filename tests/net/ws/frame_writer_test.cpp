// The client's frame layout in the write buffer, and the per-message compressor.

#include <gtest/gtest.h>

#include <string>

#include "net/ws/deflate.h"
#include "net/ws/ws_writer.h"
#include "tests/support/scripted_server.h"

namespace {

// Frames from layOutFrame are compared byte for byte with headers written out by hand, using fixed
// mask keys so that the output is predictable. Output of the Deflater is checked by inflating it
// again and by comparing two runs. Both hand back spans, which str copies into strings that can be
// compared and kept.
std::string str(std::span<const uint8_t> s) { return {s.begin(), s.end()}; }

TEST(FrameWriter, LayoutAtTheLengthBoundaries) {
  const net::ws::MaskKey key = {0x11, 0x22, 0x33, 0x44};
  struct Case {
    size_t length;
    std::string header;  // without the key
  };
  // Up to 125 the length sits in the second byte beside the mask bit: 0x80 + 125 = 0xFD. From 126
  // on that byte is 0xFE and two bytes follow, high byte first: 4096 is 10 00. Those strings need
  // an explicit size because they contain zero bytes.
  for (const auto& c : std::vector<Case>{
           {0, "\x81\x80"},
           {125, "\x81\xFD"},
           {126, std::string("\x81\xFE\x00\x7E", 4)},
           {4096, std::string("\x81\xFE\x10\x00", 4)},
       }) {
    std::string payload(c.length, 'a');
    net::ws::WriteBuffer buf;
    auto frame = net::ws::layOutFrame(
        buf, true, false, 1, {reinterpret_cast<const uint8_t*>(payload.data()), c.length}, key);
    std::string masked = payload;
    // Masking counts from the payload's first byte, not the frame's: 'a' (0x61) with key byte 0x11
    // becomes 0x70.
    for (size_t i = 0; i < masked.size(); ++i) masked[i] ^= static_cast<char>(key[i % 4]);
    EXPECT_EQ(str(frame), c.header + "\x11\x22\x33\x44" + masked) << c.length;
  }
}

TEST(FrameWriter, BitsOfContinuationAndCompressedFrames) {
  // XOR with a zero key leaves the payload as it is, but the mask bit and the four key bytes are
  // still written.
  const net::ws::MaskKey key = {0, 0, 0, 0};
  net::ws::WriteBuffer buf;
  const uint8_t one = 'x';
  // 0x41 is the compressed bit 0x40 plus opcode 1, with the final bit 0x80 clear.
  EXPECT_EQ(str(net::ws::layOutFrame(buf, false, true, 1, {&one, 1}, key)).substr(0, 2),
            "\x41\x81");
  EXPECT_EQ(str(net::ws::layOutFrame(buf, true, false, 0, {&one, 1}, key)).substr(0, 2),
            "\x80\x81");
  EXPECT_EQ(str(net::ws::layOutFrame(buf, true, false, 9, {}, key)),
            std::string("\x89\x80\0\0\0\0", 6));
}

// What the writer may not lay out: a control frame over 125 bytes or not final (the checks
// are assertions, so only builds with them die).
TEST(FrameWriter, AControlFrameOverItsBoundIsRefused) {
  const net::ws::MaskKey key = {0, 0, 0, 0};
  net::ws::WriteBuffer buf;
  const std::string big(126, 'a');
  const std::span<const uint8_t> payload(reinterpret_cast<const uint8_t*>(big.data()), big.size());
  EXPECT_EQ(net::ws::layOutFrame(buf, true, false, net::ws::kPing, payload.first(125), key).size(),
            2u + 4u + 125u);
  EXPECT_DEBUG_DEATH(net::ws::layOutFrame(buf, true, false, net::ws::kPing, payload, key),
                     "control frame fragmented or over 125 bytes");
  // Two bytes are well within the bound, so here only the cleared final flag can trip the check.
  EXPECT_DEBUG_DEATH(
      net::ws::layOutFrame(buf, false, false, net::ws::kClose, payload.first(2), key),
      "control frame fragmented or over 125 bytes");
}

TEST(Deflater, EachMessageStandsAloneAndInflatesBack) {
  net::ws::Deflater d(1);
  const std::string msg = std::string(3000, 'z') + "tail";
  auto bytes = [](const std::string& s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  auto first = d.compress(bytes(msg));
  ASSERT_TRUE(first);
  // Copied before the next compress call, so the comparison does not depend on the first span
  // outliving it.
  const std::string a = str(*first);
  auto second = d.compress(bytes(msg));
  ASSERT_TRUE(second);
  // No context takeover: the same message compresses to the same bytes every time.
  EXPECT_EQ(str(*second), a);
  EXPECT_LT(a.size(), msg.size() / 10);
  // A sync flush ends in 00 00 FF FF, which permessage-deflate leaves off the wire.
  EXPECT_NE(a.substr(a.size() - 4), std::string("\0\0\xff\xff", 4));
  EXPECT_EQ(testsupport::inflateMessage(a), msg);
  auto empty = d.compress({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(testsupport::inflateMessage(str(*empty)), "");
}

}  // namespace
