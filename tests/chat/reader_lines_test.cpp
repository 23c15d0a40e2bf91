// What the reader hands to the log for each received message: the lines of the kinds, the
// raw text of messages that do not decode, binary messages, the time text of
// formatChatMessage, and the final "read error: " line.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "chat/format_line.h"
#include "chat/reader.h"
#include "protocol/json_codec.h"

namespace {

using Pieces = std::vector<std::string>;

Pieces show(int type, const std::string& data) {
  Pieces pieces;
  chat::showMessage({type, data}, [&](std::string_view p) { pieces.emplace_back(p); });
  return pieces;
}

std::string record(const std::string& fields) {
  return R"({"type":"message","message":{)" + fields + "}}";
}

struct Case {
  const char* name;
  std::string text;
  Pieces pieces;
};

TEST(ReaderLines, TextMessagesByKind) {
  const Case cases[] = {
      {"empty text does not decode", "", {"\n"}},
      {"plain words", "hello there", {"hello there\n"}},
      {"array", "[1,2]", {"[1,2]\n"}},
      {"number", "42", {"42\n"}},
      {"kind that is not text", R"({"type":5})", {"{\"type\":5}\n"}},
      {"format characters stay as they are", "100% %s %n %d", {"100% %s %n %d\n"}},
      {"bytes that are not UTF-8 stay as they are", "\xFF\xFEgarbage", {"\xFF\xFEgarbage\n"}},
      {"empty object", "{}", {}},
      {"null", "null", {}},
      {"message without a record", R"({"type":"message"})", {}},
      {"message with a null record", R"({"type":"message","message":null})", {}},
      {"message with an empty record", R"({"type":"message","message":{}})", {"[no-time] : \n"}},
      {"time in its own offset, fraction cut",
       record(R"("id":"7","time":"2024-05-01T12:30:45.987+02:00","body":"hi")"),
       {"[2024-05-01T12:30:45+02:00] hi\n"}},
      {"offset +00:00 prints Z",
       record(R"("id":"7","time":"2024-05-01T12:30:45.987+00:00","body":"hi")"),
       {"[2024-05-01T12:30:45Z] hi\n"}},
      {"offset Z",
       record(R"("id":"7","time":"2024-05-01T12:30:45.987Z","body":"hi")"),
       {"[2024-05-01T12:30:45Z] hi\n"}},
      {"negative offset with minutes",
       record(R"("time":"1999-12-31T23:59:59.999999999-05:30","body":"b")"),
       {"[1999-12-31T23:59:59-05:30] b\n"}},
      {"offset minutes of 60 read loosely",
       record(R"("time":"2024-05-01T12:30:45+23:60","body":"b")"),
       {"[2024-05-01T12:30:45+24:00] b\n"}},
      {"no time", record(R"("id":"7","body":"hi")"), {"[no-time] 7: hi\n"}},
      {"zero instant",
       record(R"("id":"7","time":"0001-01-01T00:00:00Z","body":"hi")"),
       {"[no-time] 7: hi\n"}},
      {"zero instant in another offset",
       record(R"("id":"7","time":"0001-01-01T01:00:00+01:00","body":"hi")"),
       {"[no-time] 7: hi\n"}},
      {"one nanosecond after the zero instant",
       record(R"("id":"7","time":"0001-01-01T00:00:00.000000001Z","body":"hi")"),
       {"[0001-01-01T00:00:00Z] hi\n"}},
      {"a body with a line break", record(R"("body":"a\nb %s")"), {"[no-time] : a\nb %s\n"}},
      {"batch of three in order",
       R"({"type":"messages","messages":[{"id":"1","body":"a"},{"time":"2020-02-29T00:00:00Z","body":"b"},{"id":"3","body":"c"}]})",
       {"[no-time] 1: a\n", "[2020-02-29T00:00:00Z] b\n", "[no-time] 3: c\n"}},
      {"empty batch", R"({"type":"messages","messages":[]})", {}},
      {"absent batch", R"({"type":"messages"})", {}},
      {"null element of a batch", R"({"type":"messages","messages":[null]})", {"[no-time] : \n"}},
      {"error", R"({"type":"error","error":"abc"})", {"[error] abc\n"}},
      {"error without text", R"({"type":"error"})", {"[error] \n"}},
      {"kind with other case", record(R"("body":"x")").replace(9, 7, "Message"), {}},
      {"post", R"({"type":"post","message":{"body":"x"}})", {}},
      {"unknown kind", R"({"type":"other","error":"x"})", {}},
      {"bad value anywhere fails the whole message",
       R"({"type":"error","error":"e","count":1.5})",
       {"{\"type\":\"error\",\"error\":\"e\",\"count\":1.5}\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(show(1, c.text), c.pieces);
  }
  // The reader loop keeps one MessageLines for all messages: every case in turn gives the
  // same pieces through it, nothing of one message showing in the next.
  chat::MessageLines lines;
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Pieces pieces;
      lines.show({1, c.text}, [&](std::string_view p) { pieces.emplace_back(p); });
      EXPECT_EQ(pieces, c.pieces);
    }
  }
}

// The bytes each range of lines that continue a piece names.
Pieces continuedOf(const chat::LogPiece& piece) {
  Pieces named;
  for (const base::ByteRange& r : piece.continued) {
    EXPECT_LE(r.begin, r.end);
    EXPECT_LE(r.end, piece.text.size());
    named.emplace_back(piece.text.substr(r.begin, r.end - r.begin));
  }
  return named;
}

// A line break inside received text starts a line that continues its piece: the reader says so
// beside the piece, one range from the second line to the piece's end however many breaks it
// holds, and only where received text broke the line. The text stays as it was.
TEST(ReaderLines, LinesAfterABreakInReceivedTextContinueThePiece) {
  struct RangeCase {
    const char* name;
    std::string text;
    std::vector<Pieces> continued;  // for each piece, the bytes its ranges name
  };
  const RangeCase cases[] = {
      {"a forged message after a break",
       record(R"("time":"2026-01-02T10:04:00Z","body":"hi\n[2026-01-02T10:05:00Z] alice: x")"),
       {{"[2026-01-02T10:05:00Z] alice: x\n"}}},
      {"a break written as \\u000a", record(R"("body":"a\u000ab")"), {{"b\n"}}},
      {"many breaks are one range", record(R"("body":"a\n\n\nb")"), {{"\n\nb\n"}}},
      {"a body that ends in a break", record(R"("body":"a\n")"), {{"\n"}}},
      {"a break in the id", record(R"("id":"x\ny","body":"b")"), {{"y: b\n"}}},
      {"escapes but no break", record(R"("body":"a\tb\u00e9\"")"), {{}}},
      {"a plain body", record(R"("id":"1","body":"a b")"), {{}}},
      {"an error text", R"({"type":"error","error":"e\nf"})", {{"f\n"}}},
      {"raw text that does not decode", "x\ny\n", {{"y\n\n"}}},
      {"raw text that begins with a break", "\nz", {{"z\n"}}},
      {"each record of a batch by itself",
       R"({"type":"messages","messages":[{"body":"a\nb"},{"body":"c"},{"body":"d\ne"}]})",
       {{"b\n"}, {}, {"e\n"}}},
  };
  chat::MessageLines lines;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pieces texts;
    std::vector<Pieces> continued;
    lines.show({1, c.text}, [&](const chat::LogPiece& p) {
      texts.emplace_back(p.text);
      continued.push_back(continuedOf(p));
    });
    EXPECT_EQ(texts, show(1, c.text));
    EXPECT_EQ(continued, c.continued);
  }
}

// Joined once a read, each piece's ranges still name its lines; a close reason with a break
// marks the last line too, and each piece counts against the log's bound with its lines and
// ranges.
TEST(ReaderLines, JoinedPiecesKeepTheirContinuingLines) {
  const std::vector<std::string> stream = {
      record(R"("body":"a\nb")"), R"({"type":"error","error":"c"})", record(R"("body":"d\ne\nf")")};
  auto run = [&](uint64_t limit) {
    size_t next = 0;
    std::vector<std::pair<std::string, Pieces>> pieces;
    chat::runReaderLoop(
        [&](net::ws::Message& into) -> base::Status {
          if (next == stream.size()) return base::Error("websocket: close 1000 (normal): g\nh");
          into = net::ws::Message{1, stream[next++]};
          return {};
        },
        [&](const chat::LogPiece& p) { pieces.emplace_back(p.text, continuedOf(p)); }, limit,
        [] { return true; });
    return pieces;
  };
  const std::string joined = "[no-time] : a\nb\n[error] c\n[no-time] : d\ne\nf\n";
  EXPECT_EQ(run(chat::defaultLogLimit()),
            (std::vector<std::pair<std::string, Pieces>>{
                {joined, {"b\n", "e\nf\n"}},
                {"read error: websocket: close 1000 (normal): g\nh\n", {"h\n"}}}));
  // Each piece: its bytes, 2 bytes a line, 32 a range.
  const uint64_t all = (16 + 2 * 2 + 32) + (10 + 2) + (18 + 2 * 3 + 32);
  EXPECT_EQ(run(all)[0].first, joined);
  // Room for all of the text, and for all but one byte of what the last piece keeps.
  const auto cut = run(all - 1);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].first, "[no-time] : a\nb\n[error] c\n");
  EXPECT_EQ(cut[1].first, "read error: websocket: read limit exceeded\n");
}

TEST(ReaderLines, BinaryMessagesShowOnlyTheirLength) {
  EXPECT_EQ(show(2, "\x01\x02\x03"), Pieces{"[non-text message type=2 len=3]\n"});
  EXPECT_EQ(show(2, ""), Pieces{"[non-text message type=2 len=0]\n"});
  EXPECT_EQ(show(2, R"({"type":"error","error":"abc"})"),
            Pieces{"[non-text message type=2 len=30]\n"});
}

TEST(ReaderLines, TheLoopEndsWithTheFirstReadFailure) {
  std::deque<base::Result<net::ws::Message>> reads;
  // A text that does not decode, larger than what the loop keeps between messages, then
  // small ones: nothing of one message shows in the next.
  const std::string large(5 << 20, 'L');
  reads.emplace_back(net::ws::Message{1, large});
  reads.emplace_back(net::ws::Message{1, R"({"type":"error","error":"first"})"});
  reads.emplace_back(net::ws::Message{2, "xy"});
  reads.emplace_back(base::Error("websocket: close 1000 (normal): 50% off"));
  reads.emplace_back(net::ws::Message{1, "never read"});
  Pieces pieces;
  chat::runReaderLoop(
      [&](net::ws::Message& into) -> base::Status {
        auto r = std::move(reads.front());
        reads.pop_front();
        if (!r) return r.error();
        into = std::move(*r);
        return {};
      },
      [&](std::string_view p) { pieces.emplace_back(p); });
  EXPECT_EQ(pieces, (Pieces{large + "\n", "[error] first\n", "[non-text message type=2 len=2]\n",
                            "read error: websocket: close 1000 (normal): 50% off\n"}));
  EXPECT_EQ(reads.size(), 1u);
}

TEST(ReaderLines, TheLoopEndsOnceTheLogWouldPassItsLimit) {
  // A limit that the error line and one line of the batch fit into, and no more: the second
  // line of the batch would pass it, so the loop ends there with a read error and reads no
  // further.
  const std::string error = "[error] abc\n";
  const std::string batch =
      R"({"type":"messages","messages":[{"body":"x"},{"body":"y"},{"body":"z"}]})";
  const Pieces batchLines = show(1, batch);
  ASSERT_EQ(batchLines.size(), 3u);
  const uint64_t limit = error.size() + batchLines[0].size() + batchLines[1].size() - 1;
  int reads = 0;
  Pieces pieces;
  chat::runReaderLoop(
      [&](net::ws::Message& into) -> base::Status {
        ++reads;
        into = net::ws::Message{1, reads == 1 ? R"({"type":"error","error":"abc"})" : batch};
        return {};
      },
      [&](std::string_view p) { pieces.emplace_back(p); }, limit);
  EXPECT_EQ(pieces, (Pieces{error, batchLines[0], "read error: websocket: read limit exceeded\n"}));
  EXPECT_EQ(reads, 2);
}

// Joined once a read, the log gets the same text as piece by piece: every message before a
// read that may wait goes in one hand-off, in order; a large piece goes as it is; the bound
// holds piece by piece, and the last line goes by itself.
TEST(ReaderLines, PiecesJoinedOnceAReadMakeTheSameLog) {
  const std::string big(chat::kJoinedBytes, 'B');
  struct Read {
    std::string text;
    bool nextBuffered;  // whether the next message came with the same read
  };
  const std::vector<Read> stream = {
      {R"({"type":"error","error":"a"})", true},
      {R"({"type":"messages","messages":[{"body":"b"},{"body":"c"}]})", true},
      {"not json", false},
      {R"({"type":"error","error":"d"})", true},
      {big, true},
      {R"({"type":"error","error":"e"})", false},
  };
  auto run = [&](uint64_t limit, bool joined) {
    size_t next = 0;
    Pieces pieces;
    chat::runReaderLoop(
        [&](net::ws::Message& into) -> base::Status {
          if (next == stream.size()) return base::Error("websocket: close 1000 (normal)");
          into = net::ws::Message{1, stream[next++].text};
          return {};
        },
        [&](std::string_view p) { pieces.emplace_back(p); }, limit,
        joined ? chat::NextBuffered([&] { return stream[next - 1].nextBuffered; })
               : chat::NextBuffered());
    return pieces;
  };
  const std::string end = "read error: websocket: close 1000 (normal)\n";
  const Pieces joined = run(chat::defaultLogLimit(), true);
  EXPECT_EQ(joined, (Pieces{"[error] a\n[no-time] : b\n[no-time] : c\nnot json\n", "[error] d\n",
                            big + "\n", "[error] e\n", end}));
  auto text = [](const Pieces& pieces) {
    std::string all;
    for (const auto& p : pieces) all += p;
    return all;
  };
  EXPECT_EQ(text(joined), text(run(chat::defaultLogLimit(), false)));
  // A bound that the first two lines fit: the third is not shown, and what was gathered goes
  // before the error line.
  const Pieces bounded =
      run(chat::pieceCost({"[error] a\n", {}}) + chat::pieceCost({"[no-time] : b\n", {}}), true);
  EXPECT_EQ(bounded,
            (Pieces{"[error] a\n[no-time] : b\n", "read error: websocket: read limit exceeded\n"}));
}

// Only single messages that reached the log tell the notice, with their line less its
// newline: not a batch, an error reply, an undecodable or binary message, the last line, nor a
// message that the log's bound kept out.
TEST(ReaderLines, OnlySingleMessagesInTheLogAreNoticed) {
  const std::string one = record(R"("id":"1","body":"first")");
  const std::string two = record(R"("id":"2","body":"second <b>")");
  const std::string batch = R"({"type":"messages","messages":[{"body":"x"},{"body":"y"}]})";
  const std::string error = R"({"type":"error","error":"abc"})";
  const std::string big = record(R"("id":"3","body":")" + std::string(100, 'z') + R"(")");
  std::deque<net::ws::Message> reads = {{1, one},  {1, batch}, {1, error}, {1, "not json"},
                                        {2, "xy"}, {1, two},   {1, big}};
  const Pieces lines = {show(1, one)[0], show(1, two)[0]};
  // Room for every piece but the last message's.
  uint64_t limit = 0;
  for (const auto& m : reads)
    if (m.data != big)
      for (const auto& p : show(m.type, m.data)) limit += chat::pieceCost({p, {}});
  // Piece by piece, and joined once a read.
  for (bool joined : {false, true}) {
    SCOPED_TRACE(joined);
    std::deque<net::ws::Message> left = reads;
    Pieces noticed;
    chat::runReaderLoop(
        [&](net::ws::Message& into) -> base::Status {
          if (left.empty()) return base::Error("EOF");
          into = std::move(left.front());
          left.pop_front();
          return {};
        },
        [](std::string_view) {}, limit,
        joined ? chat::NextBuffered([] { return true; }) : chat::NextBuffered(),
        [&](std::string_view line) { noticed.emplace_back(line); });
    EXPECT_EQ(noticed, (Pieces{lines[0].substr(0, lines[0].size() - 1),
                               lines[1].substr(0, lines[1].size() - 1)}));
  }
}

// A time in the servers' layout is shown from its own text, any other from its value: for
// every time, alone and in a batch, the reader's line is formatChatMessage's line of the
// record decoded on its own.
TEST(ReaderLines, TimesShowAsFormatChatMessageShowsThem) {
  const char* times[] = {
      R"("2024-05-01T12:30:45Z")",
      R"("2024-05-01T12:30:45.123456789+02:00")",
      R"("2024-05-01T12:30:45.5+00:00")",
      R"("2024-05-01T12:30:45-00:00")",
      R"("2024-05-01T12:30:45.1234567891-05:30")",
      R"("2024-02-29T23:59:59+23:59")",
      R"("0000-01-01T00:00:00-23:59")",
      R"("9999-12-31T23:59:59.999999999Z")",
      R"("0001-01-01T00:00:00+00:00")",
      R"("0001-01-01T00:59:00+00:59")",
      R"("0001-01-01T00:00:00.000000001-00:00")",
      R"("2024-05-01T1:30:45Z")",
      R"("2024-05-01T12:30:45,5Z")",
      R"("2024-05-01T12:30:45+24:00")",
      R"("2024-05-01T12:30:45+23:60")",
      R"("2024-05-01T12:30:45Z","time":null)",
      R"("2024-05-01T12:30:45Z","time":"2024-05-01T1:30:45+01:00")",
      R"("2024-05-01T1:30:45+01:00","time":"2024-05-01T12:30:45-07:00")",
  };
  for (const char* time : times) {
    SCOPED_TRACE(time);
    const std::string fields = std::string(R"("id":"7","time":)") + time + R"(,"body":"hi")";
    auto owned = protocol::decodeMessage(record(fields));
    ASSERT_TRUE(owned) << owned.error().text;
    ASSERT_TRUE(owned->Message);
    const std::string line = chat::formatChatMessage(*owned->Message) + "\n";
    EXPECT_EQ(show(1, record(fields)), Pieces{line});
    EXPECT_EQ(show(1, R"({"type":"messages","messages":[{)" + fields + "}]}"), Pieces{line});
  }
}

TEST(ReaderLines, TimeTextIsTwentyOrTwentyFiveCharacters) {
  protocol::TimeValue t;
  t.seconds = 63850156245;  // 2024-05-01T10:30:45Z
  EXPECT_EQ(chat::formatLogTime(t), "2024-05-01T10:30:45Z");
  t.offsetSeconds = 2 * 3600;
  EXPECT_EQ(chat::formatLogTime(t), "2024-05-01T12:30:45+02:00");
  t.offsetSeconds = -(9 * 3600 + 30 * 60);
  EXPECT_EQ(chat::formatLogTime(t), "2024-05-01T01:00:45-09:30");
}

}  // namespace
