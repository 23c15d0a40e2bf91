// The frame reader over an in-memory stream: message assembly, header faults, control
// frames and the ends of the stream, with every frame the client answers recorded.

#include "net/ws/ws_reader.h"

#include <gtest/gtest.h>

#include <tuple>

#include "net/read_buffer.h"
#include "net/ws/ws_header_faults.h"
#include "tests/net/ws/frames.h"

namespace {

using namespace tesk_test;
using net::ws::FrameStart;
using net::ws::headerFaults;
using net::ws::kBinary;
using net::ws::kClose;
using net::ws::kContinuation;
using net::ws::kPing;
using net::ws::kPong;
using net::ws::kText;
using net::ws::parseFrameStart;
using net::ws::plainDataStart;

constexpr const char* kEofText = "websocket: close 1006 (abnormal closure): unexpected EOF";

struct Outcome {
  ReadAll result;
  std::vector<SentFrame> sent;
};

Outcome run(const Bytes& bytes, bool compression = false, size_t chunk = SIZE_MAX,
            base::Error end = {base::ErrorKind::Eof, "EOF"}) {
  MemoryStream stream(bytes, chunk, std::move(end));
  net::ReadBuffer buffer(stream);
  RecordingSink sink;
  net::ws::MessageReader reader(buffer, sink, compression);
  Outcome r;
  r.result = readAll(reader);
  r.sent = sink.sent;
  return r;
}

TEST(MessageReader, JoinsFragmentsAndAnswersPingInTheMiddle) {
  Bytes bytes = frame(kText, "one ", false) + frame(kContinuation, "two ", false) +
                frame(kPing, "hello") + frame(kContinuation, "three") + frame(kPong, "x") +
                frame(kBinary, "\x01\x02\x03") + frame(kBinary, "");
  MemoryStream stream(bytes);
  net::ReadBuffer buffer(stream);
  RecordingSink sink;
  net::ws::MessageReader reader(buffer, sink, false);

  auto first = reader.read();
  ASSERT_TRUE(first.ok()) << first.error().text;
  // The pong has gone out by the time the message it interrupted is handed over.
  EXPECT_EQ(sink.sent, (std::vector<SentFrame>{{kPong, "hello"}}));
  EXPECT_EQ(first->type, 1);
  EXPECT_EQ(first->data, "one two three");

  auto rest = readAll(reader);
  ASSERT_EQ(rest.messages.size(), 2u);
  EXPECT_EQ(rest.messages[0].type, 2);
  EXPECT_EQ(rest.messages[0].data, "\x01\x02\x03");
  EXPECT_EQ(rest.messages[1].type, 2);
  EXPECT_EQ(rest.messages[1].data, "");
  EXPECT_EQ(rest.failure.text, kEofText);
  EXPECT_EQ(sink.sent.size(), 1u);  // the pong changed nothing
}

// Lengths at the edges of the three length forms, each read whole, one byte at a time and
// split at odd offsets, as one frame and as fragments of uneven size.
TEST(MessageReader, LengthFormsSurviveEverySplitOfTheStream) {
  for (size_t len : {size_t{0}, size_t{1}, size_t{125}, size_t{126}, size_t{4095}, size_t{4096},
                     size_t{4097}, size_t{0xFFFF}, size_t{0x10000}, size_t{300000}}) {
    Bytes payload(len, '\0');
    for (size_t i = 0; i < len; ++i) payload[i] = static_cast<char>('a' + i % 23);
    Bytes fragmented;
    for (size_t pos = 0, step = 1;; pos += step, step = step * 3 + 1) {
      bool last = pos + step >= len;
      fragmented += frame(pos == 0 ? kText : kContinuation,
                          payload.substr(pos, last ? Bytes::npos : step), last);
      if (last) break;
    }
    for (const Bytes& bytes : {frame(kText, payload), fragmented}) {
      for (size_t chunk : {SIZE_MAX, size_t{1}, size_t{7}, size_t{4096}, size_t{16384}}) {
        if (chunk == 1 && len > 70000) continue;
        Outcome r = run(bytes + frame(kText, "next"), false, chunk);
        SCOPED_TRACE("len " + std::to_string(len) + " chunk " + std::to_string(chunk));
        ASSERT_EQ(r.result.messages.size(), 2u) << r.result.failure.text;
        EXPECT_EQ(r.result.messages[0].data, payload);
        EXPECT_EQ(r.result.messages[1].data, "next");
        EXPECT_EQ(r.result.failure.text, kEofText);
      }
    }
  }
}

// A message is handed over as soon as its last byte is in: the reader never waits for bytes
// behind it (a server that sends one message and falls silent still gets it shown).
TEST(MessageReader, NeverReadsPastTheEndOfAMessage) {
  for (size_t len : {size_t{5}, size_t{4096}, size_t{300000}}) {
    for (bool fragmented : {false, true}) {
      Bytes payload(len, 'p');
      Bytes bytes = fragmented
                        ? frame(kText, payload.substr(0, len / 2), false) + frame(kPing, "") +
                              frame(kContinuation, payload.substr(len / 2))
                        : frame(kText, payload);
      MemoryStream stream(bytes, 16384, base::Error("read past the message"));
      net::ReadBuffer buffer(stream);
      RecordingSink sink;
      net::ws::MessageReader reader(buffer, sink, false);
      auto m = reader.read();
      ASSERT_TRUE(m.ok()) << m.error().text;
      EXPECT_EQ(m->data, payload);
    }
  }
}

struct FaultCase {
  const char* name;
  Bytes before;  // sound frames ahead of the bad one
  Bytes bad;
  bool compression;
  const char* fault;
};

TEST(MessageReader, HeaderFaultsAreCollectedInOrderAndRefusedWithClose1002) {
  const FaultCase cases[] = {
      {"reserved bits and opcode", "", Bytes("\xB3\x00", 2), false,
       "RSV2 set, RSV3 set, bad opcode 3"},
      {"masked text", "", Bytes("\x81\x81\x01\x02\x03\x04x", 7), false, "bad MASK"},
      {"long ping", "", "\x89\x7E\x00\x80", false, "len > 125 for control"},
      {"64-bit close", "", "\x88\x7F", false, "len > 125 for control"},
      {"ping without FIN", "", Bytes("\x09\x00", 2), false, "FIN not set on control"},
      {"continuation first", "", Bytes("\x80\x00", 2), false, "continuation after FIN"},
      {"continuation after a whole message", frame(kText, "a"), Bytes("\x80\x00", 2), false,
       "continuation after FIN"},
      {"text inside a message", frame(kText, "a", false), Bytes("\x81\x00", 2), false,
       "data before FIN"},
      {"binary inside a message", frame(kText, "a", false) + frame(kPing, ""), Bytes("\x02\x00", 2),
       false, "data before FIN"},
      {"RSV1 without compression", "", Bytes("\xC1\x00", 2), false, "RSV1 set"},
      {"opcode 7", "", Bytes("\x87\x00", 2), true, "bad opcode 7"},
      {"opcode 15", "", Bytes("\x8F\x00", 2), false, "bad opcode 15"},
      {"everything on a data frame", "", "\x7B\xFF", false,
       "RSV1 set, RSV2 set, RSV3 set, bad opcode 11, bad MASK"},
      {"everything on a control frame", "", "\x78\xFE", false,
       "RSV1 set, RSV2 set, RSV3 set, len > 125 for control, FIN not set on control, bad MASK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing of the bad frame past its first two bytes is needed to refuse it.
    Outcome r = run(c.before + c.bad.substr(0, 2), c.compression);
    EXPECT_EQ(r.result.failure.text, std::string("websocket: ") + c.fault);
    ASSERT_FALSE(r.sent.empty());
    EXPECT_EQ(r.sent.back(), protocolClose(c.fault));
  }
}

// The reader skips the rules for headers it takes as plain: over every first two bytes, each
// of those is one the rules find sound.
TEST(MessageReader, PlainHeadersAreOnlySoundOnes) {
  int plain = 0;
  for (int b0 = 0; b0 < 256; ++b0) {
    for (int b1 = 0; b1 < 256; ++b1) {
      const FrameStart start = parseFrameStart(static_cast<uint8_t>(b0), static_cast<uint8_t>(b1));
      for (bool inProgress : {false, true}) {
        if (!plainDataStart(start, inProgress)) continue;
        ++plain;
        for (bool compression : {false, true})
          EXPECT_EQ(headerFaults(start, compression, inProgress), "") << b0 << " " << b1;
      }
    }
  }
  // Text and binary, FIN or not, each of the 128 lengths.
  EXPECT_EQ(plain, 2 * 2 * 128);
}

struct CloseCase {
  Bytes payload;
  Bytes answer;  // payload of the close frame the client sends back
  const char* text;
};

TEST(MessageReader, CloseFramesAreAnsweredAndEndTheRead) {
  const CloseCase cases[] = {
      {be16(1000) + "bye", be16(1000), "websocket: close 1000 (normal): bye"},
      {"", "", "websocket: close 1005 (no status)"},
      {"\x03", "", "websocket: close 1005 (no status)"},
      {be16(1001), be16(1001), "websocket: close 1001 (going away)"},
      {be16(1011) + "oops", be16(1011), "websocket: close 1011 (internal server error): oops"},
      {be16(1012), be16(1012), "websocket: close 1012"},
      {be16(1013), be16(1013), "websocket: close 1013"},
      {be16(3000), be16(3000), "websocket: close 3000"},
      {be16(4000) + "x", be16(4000), "websocket: close 4000: x"},
      {be16(4999) + "\xC3\xA9t\xC3\xA9", be16(4999), "websocket: close 4999: \xC3\xA9t\xC3\xA9"},
      {be16(1000) + "100% %s %n", be16(1000), "websocket: close 1000 (normal): 100% %s %n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Outcome r = run(frame(kText, "before") + frame(kClose, c.payload) + frame(kText, "after"));
    ASSERT_EQ(r.result.messages.size(), 1u);
    EXPECT_EQ(r.result.failure.text, c.text);
    EXPECT_EQ(r.sent, (std::vector<SentFrame>{{kClose, c.answer}}));
  }
}

TEST(MessageReader, RefusedCloseFramesAreProtocolFailures) {
  std::vector<std::pair<Bytes, std::string>> cases;
  for (int code : {0, 999, 1004, 1005, 1006, 1014, 1015, 1016, 2999, 5000, 65535}) {
    cases.emplace_back(be16(code) + "why", "bad close code " + std::to_string(code));
  }
  cases.emplace_back(be16(1000) + "\xFF", "invalid utf8 payload in close frame");
  cases.emplace_back(be16(1000) + "ab\xED\xA0\x80", "invalid utf8 payload in close frame");
  for (const auto& [payload, fault] : cases) {
    SCOPED_TRACE(fault);
    // A close frame in the middle of a fragmented message is handled at once.
    Outcome r = run(frame(kText, "part", false) + frame(kClose, payload));
    EXPECT_TRUE(r.result.messages.empty());
    EXPECT_EQ(r.result.failure.text, "websocket: " + fault);
    EXPECT_EQ(r.sent, std::vector<SentFrame>{protocolClose(fault)});
  }
}

TEST(MessageReader, PongFailuresEndTheReadOnlyWhenTheyAreNotTemporary) {
  struct Case {
    base::Error failure;
    bool goesOn;
  };
  const Case cases[] = {
      {{base::ErrorKind::CloseSent, "websocket: close sent"}, true},
      {{base::ErrorKind::WriteBusy, "websocket: write timeout"}, true},
      {{base::ErrorKind::Other, "write tcp 127.0.0.1:1->127.0.0.1:2: write: broken pipe"}, false},
      {{base::ErrorKind::Timeout, "write tcp 127.0.0.1:1->127.0.0.1:2: i/o timeout"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure.text);
    MemoryStream stream(frame(kPing, "12345") + frame(kText, "after"));
    net::ReadBuffer buffer(stream);
    RecordingSink sink;
    sink.failures.push_back(c.failure);
    net::ws::MessageReader reader(buffer, sink, false);
    auto r = readAll(reader);
    EXPECT_EQ(sink.sent, (std::vector<SentFrame>{{kPong, "12345"}}));
    if (c.goesOn) {
      ASSERT_EQ(r.messages.size(), 1u);
      EXPECT_EQ(r.messages[0].data, "after");
      EXPECT_EQ(r.failure.text, kEofText);
    } else {
      EXPECT_TRUE(r.messages.empty());
      EXPECT_EQ(r.failure.text, c.failure.text);
    }
  }
}

TEST(MessageReader, FailedAnswersToCloseDoNotChangeTheEnd) {
  MemoryStream stream(frame(kClose, be16(1000) + "bye"));
  net::ReadBuffer buffer(stream);
  RecordingSink sink;
  sink.failures.push_back({base::ErrorKind::WriteBusy, "websocket: write timeout"});
  net::ws::MessageReader reader(buffer, sink, false);
  EXPECT_EQ(reader.read().error().text, "websocket: close 1000 (normal): bye");
}

TEST(MessageReader, EndsOfTheStream) {
  const Bytes whole = frame(kText, "hello") + frame(kText, Bytes(300, 'x'));
  struct Case {
    const char* name;
    size_t cut;  // bytes of the stream before it ends
    base::Error end;
    const char* text;
  };
  const base::Error eof{base::ErrorKind::Eof, "EOF"};
  const base::Error cutRecord{base::ErrorKind::UnexpectedEof, "unexpected EOF"};
  const base::Error reset{
      base::ErrorKind::Other,
      "read tcp 127.0.0.1:40000->127.0.0.1:8443: read: connection reset by peer"};
  const Case cases[] = {
      {"clean end before anything", 0, eof, kEofText},
      {"clean end between messages", 7, eof, kEofText},
      {"clean end inside a header", 8, eof, kEofText},
      {"clean end inside the extended length", 9, eof, kEofText},
      {"clean end inside a payload", 100, eof, kEofText},
      {"end inside a record", 100, cutRecord, "unexpected EOF"},
      {"end inside a record between messages", 7, cutRecord, "unexpected EOF"},
      {"reset inside a payload", 100, reset, reset.text.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = run(whole.substr(0, c.cut), false, 13, c.end);
    EXPECT_EQ(r.result.messages.size(), c.cut >= 7 ? 1u : 0u);
    EXPECT_EQ(r.result.failure.text, c.text);
    EXPECT_TRUE(r.sent.empty());
  }
}

TEST(MessageReader, AFailureIsFinal) {
  MemoryStream stream(Bytes("\x81\x80", 2) + frame(kText, "never"));
  net::ReadBuffer buffer(stream);
  RecordingSink sink;
  net::ws::MessageReader reader(buffer, sink, false);
  EXPECT_EQ(reader.read().error().text, "websocket: bad MASK");
  size_t reads = stream.reads();
  EXPECT_EQ(reader.read().error().text, "websocket: bad MASK");
  EXPECT_EQ(stream.reads(), reads);  // no read after the failure
  EXPECT_EQ(sink.sent.size(), 1u);   // and nothing sent again
}

TEST(MessageReader, LengthsPastTheLimitsEndTheReadWithoutAWord) {
  // A 64-bit length with its top bit set.
  Bytes top = Bytes("\x81\x7F\x80\x00\x00\x00\x00\x00\x00\x01", 10) + "abc";
  Outcome r = run(top);
  EXPECT_EQ(r.result.failure.text, "websocket: read limit exceeded");
  EXPECT_TRUE(r.sent.empty());

  // The size limit counts bytes as they arrive: a header that promises more than the limit
  // is read for as long as its bytes fit, and the stream ending first is an ordinary end.
  {
    MemoryStream stream(Bytes("\x81\x7E\x13\x88", 4) + Bytes(10, 'a'));  // 5000 declared
    net::ReadBuffer buffer(stream);
    RecordingSink sink;
    net::ws::MessageReader reader(buffer, sink, false);
    reader.setMessageLimit(1000);
    EXPECT_EQ(reader.read().error().text, kEofText);
  }

  // A message whose frames together pass the size limit, from the buffer and read straight
  // into the message alike; up to the limit itself is fine.
  for (auto [limit, second, ok] :
       {std::tuple{1000, size_t{400}, true}, std::tuple{1000, size_t{401}, false},
        std::tuple{100000, size_t{99400}, true}, std::tuple{100000, size_t{99401}, false}}) {
    MemoryStream stream(
        frame(kText, Bytes(600, 'a'), false) + frame(kContinuation, Bytes(second, 'b')), 16384);
    net::ReadBuffer buffer(stream);
    RecordingSink sink;
    net::ws::MessageReader reader(buffer, sink, false);
    reader.setMessageLimit(limit);
    auto m = reader.read();
    EXPECT_EQ(m.ok(), ok);
    if (ok) {
      EXPECT_EQ(m->data.size(), static_cast<size_t>(limit));
    } else {
      EXPECT_EQ(m.error().text, "websocket: read limit exceeded");
    }
    EXPECT_TRUE(sink.sent.empty());
  }

  // A frame that declares far more than the limit is read for as long as what arrives fits:
  // here the stream ends first, and so does the read, with the end of the stream.
  std::array<uint8_t, net::ws::kMaxHeaderSize> h{};
  const Bytes huge(h.begin(), h.begin() + net::ws::encodeFrameHeader(
                                              true, false, kText, uint64_t{1} << 62, nullptr, h));
  for (size_t chunk : {SIZE_MAX, size_t{1}, size_t{4096}}) {
    SCOPED_TRACE(chunk);
    MemoryStream stream(huge + Bytes(900, 'a'), chunk);
    net::ReadBuffer buffer(stream);
    RecordingSink sink;
    net::ws::MessageReader reader(buffer, sink, false);
    reader.setMessageLimit(1000);
    EXPECT_EQ(reader.read().error().text, kEofText);
  }
}

}  // namespace
