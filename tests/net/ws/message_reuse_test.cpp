// Messages read into storage handed back by the caller: what one message leaves in the string
// never shows in the next, plain or compressed, whole or fragmented, and a huge message's
// storage is not kept for the ones after it.

#include <gtest/gtest.h>

#include "net/read_buffer.h"
#include "net/ws/ws_reader.h"
#include "tests/net/ws/frames.h"

namespace {

using namespace tesk_test;
using net::ws::kBinary;
using net::ws::kContinuation;
using net::ws::kText;

// Set on the first frame of a message only, it marks the whole message as compressed.
constexpr uint8_t kRsv1 = 0x40;

// Each line contains its own offset, so bytes left over from another place or message show up in a
// comparison.
Bytes text(size_t n) {
  Bytes s;
  while (s.size() < n) s += "line " + std::to_string(s.size()) + " of the log, ";
  s.resize(n);
  return s;
}

// payload as frames of at most `piece` bytes; the first carries the opcode and RSV1.
Bytes fragments(uint8_t opcode, const Bytes& payload, size_t piece, bool compressed) {
  Bytes out;
  size_t pos = 0;
  // The body runs once even for an empty payload, which must still give one final frame. Ten bytes
  // in pieces of four give frames of 4, 4 and 2, with FIN on the third only.
  do {
    const size_t n = std::min(piece, payload.size() - pos);
    out += frame(pos == 0 ? opcode : uint8_t{kContinuation}, payload.substr(pos, n),
                 pos + n == payload.size(), pos == 0 && compressed ? kRsv1 : 0);
    pos += n;
  } while (pos < payload.size());
  return out;
}

TEST(ReusedMessage, EachReadHoldsExactlyItsOwnMessage) {
  const Bytes big = text(300000);
  const Bytes bigZ = deflateMessage(big);
  struct Want {
    int type;
    Bytes data;
  };
  // Long messages alternate with short and empty ones, so that a leftover tail or a stale type
  // would be seen. The order must match the frames in stream below.
  const std::vector<Want> wants = {
      {kText, big},  {kText, "short"},    {kBinary, big}, {kText, ""},   {kText, big},
      {kText, "hi"}, {kText, text(5000)}, {kText, "ok"},  {kText, "zz"},
  };
  // The binary message of 300000 bytes in pieces of 70000 takes five frames, the last holding
  // 20000. Pieces of 7 and 1 bytes split compressed data at points that mean nothing to the
  // inflater.
  const Bytes stream = frame(kText, big) + frame(kText, "short") +
                       fragments(kBinary, big, 70000, false) + frame(kText, "") +
                       frame(kText, bigZ, true, kRsv1) +
                       frame(kText, deflateMessage("hi"), true, kRsv1) +
                       fragments(kText, deflateMessage(text(5000)), 7, true) +
                       fragments(kText, deflateMessage("ok"), 1, true) + frame(kText, "zz");
  for (size_t chunk : {SIZE_MAX, size_t{1000}, size_t{16384}}) {
    MemoryStream source(stream, chunk);
    net::ReadBuffer buffer(source);
    RecordingSink sink;
    net::ws::MessageReader reader(buffer, sink, true);
    // Declared outside the loop on purpose: every read gets the string the previous one filled.
    net::ws::Message msg;
    for (const auto& want : wants) {
      ASSERT_TRUE(reader.read(msg)) << "chunk " << chunk;
      EXPECT_EQ(msg.type, want.type);
      EXPECT_EQ(msg.data, want.data) << "chunk " << chunk << ", " << want.data.size() << " bytes";
    }
    // The stream ends after the ninth message without a close frame, which is reported as 1006 and
    // sends nothing back.
    EXPECT_EQ(reader.read(msg).error().text,
              "websocket: close 1006 (abnormal closure): unexpected EOF");
    EXPECT_TRUE(sink.sent.empty());
  }
}

TEST(ReusedMessage, AHugeMessageIsNotKeptForTheNext) {
  const size_t kept = net::ws::MessageReader::kKeptCapacity;
  const Bytes huge = text(kept + 1000);
  MemoryStream source(frame(kText, huge) + frame(kText, "after") + frame(kText, text(kept / 2)) +
                          frame(kText, "last"),
                      16384);
  net::ReadBuffer buffer(source);
  RecordingSink sink;
  net::ws::MessageReader reader(buffer, sink, false);
  net::ws::Message msg;
  ASSERT_TRUE(reader.read(msg));
  EXPECT_EQ(msg.data, huge);
  ASSERT_TRUE(reader.read(msg));
  EXPECT_EQ(msg.data, "after");
  // The text alone would also be right in the old storage; only the capacity shows that the huge
  // block was let go.
  EXPECT_LT(msg.data.capacity(), size_t{4096});
  // Storage within the bound is kept: the small message after a large one reuses it.
  ASSERT_TRUE(reader.read(msg));
  const size_t grown = msg.data.capacity();
  EXPECT_GE(grown, kept / 2);
  ASSERT_TRUE(reader.read(msg));
  EXPECT_EQ(msg.data, "last");
  // An unchanged capacity shows that the four bytes of "last" went into the block grown for the
  // message before.
  EXPECT_EQ(msg.data.capacity(), grown);
}

TEST(ReusedMessage, AFailureRepeatsOnEveryLaterRead) {
  // The reader is built without compression, so RSV1 on the second frame is a failure. The valid
  // frame behind it must stay unread: the second pass of the loop gets the same error, not
  // "never".
  MemoryStream source(frame(kText, "one") + frame(kText, deflateMessage("x"), true, kRsv1) +
                      frame(kText, "never"));
  net::ReadBuffer buffer(source);
  RecordingSink sink;
  net::ws::MessageReader reader(buffer, sink, false);
  net::ws::Message msg;
  ASSERT_TRUE(reader.read(msg));
  EXPECT_EQ(msg.data, "one");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(reader.read(msg).error().text, "websocket: RSV1 set");
  }
}

}  // namespace
