// The one-shot decoder of whole compressed messages: it decodes what zlib makes, byte for
// byte, and refuses every stream that zlib would refuse, including those a lenient decoder
// lets through; through the reader such a message still fails with zlib's own text.

#include "net/inflate_whole.h"

#include <gtest/gtest.h>

#include "net/read_buffer.h"
#include "net/ws_reader.h"
#include "tests/reader/frames.h"

namespace {

using namespace tesk_test;

const std::vector<uint8_t> kTail = {0x00, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0xFF, 0xFF};

std::vector<uint8_t> withTail(const Bytes& payload) {
  std::vector<uint8_t> v(payload.begin(), payload.end());
  v.insert(v.end(), kTail.begin(), kTail.end());
  return v;
}

Bytes deflateWith(const Bytes& data, int level, int strategy) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy);
  Bytes out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_SYNC_FLUSH);
  out.resize(out.size() - z.avail_out - 4);
  deflateEnd(&z);
  return out;
}

// DEFLATE bits: fields go low bit first, Huffman codes high bit first.
struct Bits {
  Bytes bytes;
  int used = 8;
  Bits& field(unsigned value, int n) {
    for (int i = 0; i < n; ++i) put((value >> i) & 1);
    return *this;
  }
  Bits& code(unsigned value, int n) {
    for (int i = n - 1; i >= 0; --i) put((value >> i) & 1);
    return *this;
  }
  void put(unsigned bit) {
    if (used == 8) {
      bytes += '\0';
      used = 0;
    }
    bytes.back() = static_cast<char>(bytes.back() | bit << used++);
  }
};

TEST(InflateWhole, DecodesWhatZlibMakes) {
  Bytes json = R"({"type":"message","message":{"id":"17","time":"2024-05-01T12:30:45.1+02:00",)"
               R"("body":"Grüße — a body of about eighty bytes with \"quotes\" and more words"}})";
  Bytes runs = Bytes(3000, 'a') + "ab" + Bytes(700, 'b');  // overlapping copies, long matches
  Bytes spread;
  for (int i = 0; i < 20000; ++i) spread += static_cast<char>((i * 7919) >> 3);  // long codes
  for (const Bytes& data : {json, runs, spread, Bytes("x"), Bytes()}) {
    for (auto [level, strategy] :
         {std::pair{6, Z_DEFAULT_STRATEGY}, std::pair{1, Z_FIXED}, std::pair{0, Z_DEFAULT_STRATEGY},
          std::pair{9, Z_HUFFMAN_ONLY}, std::pair{9, Z_RLE}}) {
      std::vector<uint8_t> out;
      ASSERT_TRUE(net::ws::inflateWhole(withTail(deflateWith(data, level, strategy)), out, 1 << 20))
          << data.size() << " bytes, level " << level << ", strategy " << strategy;
      EXPECT_EQ(Bytes(out.begin(), out.end()), data);
    }
  }
  // The output may reach the limit, not pass it.
  std::vector<uint8_t> out;
  EXPECT_TRUE(net::ws::inflateWhole(withTail(deflateMessage(runs)), out, runs.size()));
  EXPECT_FALSE(net::ws::inflateWhole(withTail(deflateMessage(runs)), out, runs.size() - 1));
}

TEST(InflateWhole, RefusesWhatZlibRefusesAndTheReaderKeepsZlibsText) {
  const std::pair<Bytes, const char*> cases[] = {
      // Fixed codes: length symbol 286 and distance symbol 30 exist in the code, not in use.
      {Bits().field(1, 1).field(1, 2).code(0xC6, 8).bytes, "invalid literal/length code"},
      {Bits().field(1, 1).field(1, 2).code(0x30 + 'a', 8).code(1, 7).code(30, 5).bytes,
       "invalid distance code"},
      // A distance back past the start of the message.
      {Bits().field(1, 1).field(1, 2).code(0x30 + 'a', 8).code(1, 7).code(1, 5).bytes,
       "invalid distance too far back"},
      // 287 literal/length codes declared.
      {Bits().field(1, 1).field(2, 2).field(30, 5).field(0, 5).field(0, 4).bytes,
       "too many length or distance symbols"},
      // A code-length code with one code of one bit: incomplete.
      {Bits()
           .field(1, 1)
           .field(2, 2)
           .field(0, 5)
           .field(0, 5)
           .field(0, 4)
           .field(1, 3)
           .field(0, 9)
           .bytes,
       "invalid code lengths set"},
      // A stored block of 100 bytes cut short: it takes the tail for its own and wants more.
      {Bytes("\x00\x64\x00\x9B\xFF", 5) + "ten bytes.", "compressed message ends inside a block"},
      {Bytes("\x00\x05\x00\x00\x00", 5), "invalid stored block lengths"},
  };
  for (const auto& [payload, text] : cases) {
    std::vector<uint8_t> out;
    EXPECT_FALSE(net::ws::inflateWhole(withTail(payload), out, 1 << 20)) << text;
    for (size_t chunk : {SIZE_MAX, size_t{1}}) {
      MemoryStream source(frame(net::ws::kText, payload, true, 0x40), chunk);
      net::ReadBuffer buffer(source);
      RecordingSink sink;
      net::ws::MessageReader reader(buffer, sink, true);
      EXPECT_EQ(reader.read().error().text, text) << "chunk " << chunk;
    }
  }
}

}  // namespace
