/*
 * Checks how ClientFrameReader turns raw WebSocket bytes from a client into events, using
 * hand-built frames and no socket. The helpers encode and mask a frame, feed bytes to a reader and
 * drain its events until none is left. A reader keeps unfinished input between feeds, so a stream
 * can be cut anywhere. A close or a fault ends the reading, and the constructor's argument limits
 * the message size.
 */
#include "tools/chat_server/client_frames.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "net/ws/ws_frame.h"

namespace chat_server {
namespace {

// A client frame: masked with a fixed key unless told otherwise; rsv holds bits 0x70.
std::string frame(uint8_t opcode, std::string payload, bool fin = true, bool masked = true,
                  uint8_t rsv = 0) {
  const net::ws::MaskKey key{0xA1, 0xB2, 0xC3, 0xD4};
  std::array<uint8_t, net::ws::kMaxHeaderSize> h{};
  size_t n =
      net::ws::encodeFrameHeader(fin, false, opcode, payload.size(), masked ? &key : nullptr, h);
  // The encoder takes no reserved bits, so they are ORed into the first header byte once it is
  // written.
  h[0] |= rsv;
  if (masked) net::ws::applyMask({reinterpret_cast<uint8_t*>(payload.data()), payload.size()}, key);
  return std::string(reinterpret_cast<char*>(h.data()), n) + payload;
}

// Takes the reader by reference, so a second call goes on from the bytes and fragments the first
// one left.
std::vector<ClientEvent> readAll(ClientFrameReader& r, const std::string& bytes) {
  r.feed({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  std::vector<ClientEvent> out;
  while (auto ev = r.next()) out.push_back(*ev);
  return out;
}

TEST(ClientFrames, FragmentedTextWithAPingBetweenIsOneMessageAtEverySplit) {
  const std::string bytes = frame(1, "hel", false) + frame(0, "lo ", false) + frame(9, "pp") +
                            frame(0, std::string(300, 'w')) + frame(2, "\x01\x02");
  // The splits at 0 and at the full size feed one empty piece. The 300-byte payload needs the
  // 16-bit length form, so some cuts fall inside a length field.
  for (size_t split = 0; split <= bytes.size(); ++split) {
    ClientFrameReader r(65536);
    auto evs = readAll(r, bytes.substr(0, split));
    auto more = readAll(r, bytes.substr(split));
    evs.insert(evs.end(), more.begin(), more.end());
    // Five frames give three events: the ping comes out first because the text is held back until
    // its final fragment.
    ASSERT_EQ(evs.size(), 3u) << split;
    EXPECT_EQ(evs[0].kind, ClientEvent::Ping);
    EXPECT_EQ(evs[0].payload, "pp");
    EXPECT_EQ(evs[1].kind, ClientEvent::Text);
    EXPECT_EQ(evs[1].payload, "hello " + std::string(300, 'w'));
    EXPECT_EQ(evs[2].kind, ClientEvent::Binary);
    EXPECT_EQ(evs[2].payload, "\x01\x02");
    EXPECT_EQ(r.buffered(), 0u);
  }
}

TEST(ClientFrames, CloseFramesGiveCodeAndReason) {
  ClientFrameReader a(1024);
  auto evs = readAll(a, frame(8, std::string("\x03\xE8", 2) + "bye"));
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].kind, ClientEvent::Close);
  EXPECT_EQ(evs[0].code, 1000);
  EXPECT_EQ(evs[0].reason, "bye");

  ClientFrameReader b(1024);
  // An empty close payload is reported as 1005, the code for no status received.
  evs = readAll(b, frame(8, "") + frame(1, "after close is not read"));
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].code, 1005);
}

TEST(ClientFrames, FaultsCloseWithTheirCode) {
  struct Case {
    std::string bytes;
    int code;
    std::string reason;
  };
  // The limit below is 100 bytes for a whole message: 60 + 41 = 101 fails though neither fragment
  // does alone. Close codes are big-endian, so 03 ED is 1005.
  const Case cases[] = {
      {frame(1, "hi", true, false), 1002, "frame not masked"},
      {frame(1, "hi", true, true, 0x40), 1002, "reserved bits set without an extension"},
      {frame(1, "hi", true, true, 0x10), 1002, "reserved bits set without an extension"},
      {frame(3, "hi"), 1002, "bad opcode 3"},
      {frame(11, ""), 1002, "bad opcode 11"},
      {frame(9, std::string(126, 'p')), 1002, "control frame too long"},
      {frame(9, "p", false), 1002, "fragmented control frame"},
      {frame(0, "x"), 1002, "continuation without a message"},
      {frame(1, "a", false) + frame(1, "b"), 1002, "new message before the last one ended"},
      {frame(8, "\x03"), 1002, "close frame of one byte"},
      {frame(8, std::string("\x03\xED", 2)), 1002, "bad close code 1005"},
      {frame(8, std::string("\x03\xEC", 2)), 1002, "bad close code 1004"},
      {frame(8, std::string("\x03\xF4", 2)), 1002, "bad close code 1012"},
      {frame(8, std::string("\x13\x88", 2)), 1002, "bad close code 5000"},
      {frame(8, std::string("\x03\xE8\xFF", 3)), 1002, "invalid utf8 payload in close frame"},
      {frame(1, "\xC3\x28"), 1007, "text message is not valid UTF-8"},
      {frame(1, std::string(101, 'x')), 1009, "message too big"},
      {frame(1, std::string(60, 'x'), false) + frame(0, std::string(41, 'x')), 1009,
       "message too big"},
  };
  for (const auto& c : cases) {
    ClientFrameReader r(100);
    // The valid frame at the end would add a Text event after the fault if reading went on.
    auto evs = readAll(r, c.bytes + frame(1, "never read"));
    ASSERT_FALSE(evs.empty()) << c.reason;
    EXPECT_EQ(evs.back().kind, ClientEvent::Fault) << c.reason;
    EXPECT_EQ(evs.back().code, c.code) << c.reason;
    EXPECT_EQ(evs.back().reason, c.reason);
  }
}

TEST(ClientFrames, ATooLongFrameIsRefusedFromItsHeaderAlone) {
  // Only the header of a frame declaring 1 GiB arrives: it is refused without waiting.
  std::string bytes = frame(2, "");
  std::array<uint8_t, net::ws::kMaxHeaderSize> h{};
  const net::ws::MaskKey key{1, 2, 3, 4};
  size_t n = net::ws::encodeFrameHeader(true, false, 2, uint64_t{1} << 30, &key, h);
  ClientFrameReader r(65536);
  auto evs = readAll(r, std::string(reinterpret_cast<char*>(h.data()), n));
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].code, 1009);
  EXPECT_EQ(r.buffered(), 0u);
}

TEST(ClientFrames, ALengthWithTheTopBitSetIsAProtocolError) {
  std::string bytes = "\x82\xFF";
  // The explicit size keeps the zero bytes, which would end a plain C string. The length is 2^63,
  // far above the limit, yet 1002 is expected and not 1009.
  bytes += std::string("\x80\0\0\0\0\0\0\0", 8);
  bytes += "\x01\x02\x03\x04";
  ClientFrameReader r(65536);
  auto evs = readAll(r, bytes);
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].code, 1002);
}

}  // namespace
}  // namespace chat_server
