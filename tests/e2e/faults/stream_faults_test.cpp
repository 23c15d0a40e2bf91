// Transport faults after the connection is open, at every place in the message stream, over
// the real connection and reader task against the scripted TLS server: the messages before
// the fault all reach the log, the log's last line names the way the stream ended, and
// nothing but the subscribe request goes to the server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chat/conn.h"
#include "chat/connection.h"
#include "chat/open_connection.h"
#include "chat/reader.h"
#include "protocol/requests.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace testsupport;
using Pieces = std::vector<std::string>;

const char* const kEofLine =
    R"(read error: websocket: close 1006 \(abnormal closure\): unexpected EOF)"
    "\n";
const char* const kCutLine = "read error: unexpected EOF\n";
const char* const kResetLine =
    R"(read error: read tcp 127\.0\.0\.1:[0-9]+->127\.0\.0\.1:[0-9]+: read: connection reset by peer)"
    "\n";

std::string envelope(const std::string& body) {
  return R"({"type":"message","message":{"id":"1","body":")" + body + R"("}})";
}

// Where in the stream the fault falls: the bytes the server has sent completely before it,
// and whether the handshake turned compression on.
struct Place {
  const char* name;
  std::string before;
  bool compression = false;
};

std::vector<Place> places() {
  const std::string big(300, 'x');
  const std::string compressed = deflateMessage(envelope(std::string(2000, 'z')));
  const std::string compressedFrame = frameBytes({.rsv1 = true, .payload = compressed});
  return {
      {"between messages", ""},
      {"after the first header byte", "\x81"},
      {"inside the 16-bit length", frameBytes({.payload = big}).substr(0, 3)},
      {"inside the 64-bit length", frameBytes({.payload = "abc", .length7 = 127}).substr(0, 6)},
      {"inside a payload", frameBytes({.payload = envelope(big)}).substr(0, 40)},
      {"inside a ping's payload", frameBytes({.opcode = 9, .payload = "pingpayload"}).substr(0, 6)},
      {"between the frames of a message", frameBytes({.fin = false, .payload = "{\"type\":"})},
      {"inside a compressed message", compressedFrame.substr(0, compressedFrame.size() / 2), true},
      {"between the frames of a compressed message",
       frameBytes({.fin = false, .rsv1 = true, .payload = compressed.substr(0, 10)}), true},
  };
}

// How the stream ends, and the log's last line it gives (a regular expression).
struct End {
  const char* name;
  Step step;
  const char* line;
};

std::vector<End> ends() {
  return {
      {"close alert", closeAlert(), kEofLine},
      {"EOF between records", fin(), kEofLine},
      {"EOF inside a record", cutRecord("\x81\x10 more bytes here"), kCutLine},
      {"reset", reset(), kResetLine},
  };
}

TEST(StreamFaults, EveryPlaceAndEveryEndGiveTheirLastLineAndLoseNothingBefore) {
  trustTestCa();
  for (const Place& place : places()) {
    for (const End& end : ends()) {
      SCOPED_TRACE(std::string(end.name) + " " + place.name);
      Session session;
      if (place.compression) session.answer = HandshakeAnswer::deflate();
      session.script = {waitFrames(1), text(envelope("first"))};
      if (place.compression) session.script.push_back(compressedText(envelope("second")));
      if (!place.before.empty()) session.script.push_back(raw(place.before));
      session.script.push_back(end.step);
      ScriptedServer server(session);

      auto conn =
          chat::openConnection({"localhost", server.port(), "/chat/ws"}, net::deadlineIn(10s));
      ASSERT_TRUE(conn.ok()) << conn.error().text;
      ASSERT_FALSE(chat::trySendMessage(**conn, protocol::subscribeRequest()));

      Pieces pieces;
      chat::runReader(**conn, [&](std::string_view p) { pieces.emplace_back(p); });
      Pieces want{"[no-time] 1: first\n"};
      if (place.compression) want.push_back("[no-time] 1: second\n");
      ASSERT_EQ(pieces.size(), want.size() + 1) << ::testing::PrintToString(pieces);
      EXPECT_EQ(Pieces(pieces.begin(), pieces.end() - 1), want);
      EXPECT_THAT(pieces.back(), ::testing::MatchesRegex(end.line));

      // A transport fault is answered with nothing: no pong, no close frame.
      EXPECT_EQ(server.connection(0).frameCount(), 1u);
      // The connection still closes without trouble afterwards.
      chat::closeConnection(**conn);
    }
  }
}

}  // namespace
