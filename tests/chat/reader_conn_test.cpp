// The reader task over the real connection against the scripted TLS server: messages that
// came with the handshake answer, control frames answered on the wire, a message of several
// megabytes, the three ends of the byte stream, and the post after the server's close.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat/conn.h"
#include "chat/connection.h"
#include "chat/open_connection.h"
#include "chat/reader.h"
#include "protocol/requests.h"
#include "tests/support/background_reader.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace testsupport;
using Pieces = std::vector<std::string>;

class ReaderOverTls : public ::testing::Test {
 protected:
  void SetUp() override { trustTestCa(); }

  static std::unique_ptr<chat::Conn> connect(ScriptedServer& server) {
    auto conn =
        chat::openConnection({"localhost", server.port(), "/chat/ws"}, net::deadlineIn(10s));
    EXPECT_TRUE(conn.ok()) << conn.error().text;
    return conn ? std::move(*conn) : nullptr;
  }

  static void subscribe(chat::Conn& conn) {
    auto failure = chat::trySendMessage(conn, protocol::subscribeRequest());
    ASSERT_FALSE(failure) << failure->error.text;
  }

  // Runs the reader task to its end on this thread and returns every piece it handed over.
  static Pieces readToEnd(chat::Conn& conn) {
    Pieces pieces;
    chat::runReader(conn, [&](std::string_view p) { pieces.emplace_back(p); });
    return pieces;
  }
};

std::string envelope(const std::string& body) {
  return R"({"type":"message","message":{"id":"1","body":")" + body + R"("}})";
}

TEST_F(ReaderOverTls, MessagesBehindTheAnswerComeFirstAndControlFramesAreAnswered) {
  Session session;
  session.answer.behind = frameBytes({.payload = envelope("behind one")}) +
                          frameBytes({.payload = R"({"type":"error","error":"behind two"})"});
  session.script = {
      waitFrames(1),
      text(envelope("after subscribe")),
      frame({.fin = false, .payload = R"({"type":"error",)"}),
      frame({.fin = false, .opcode = 0, .payload = R"("error":)"}),
      ping("mid"),
      frame({.opcode = 0, .payload = R"("split"})"}),
      pong("ignored"),
      binary("\x01\x02\x03"),
      closeFrame(1000, "bye"),
      waitFrames(3),
  };
  ScriptedServer server(session);
  auto conn = connect(server);
  ASSERT_TRUE(conn);
  subscribe(*conn);
  EXPECT_EQ(readToEnd(*conn), (Pieces{"[no-time] 1: behind one\n", "[error] behind two\n",
                                      "[no-time] 1: after subscribe\n", "[error] split\n",
                                      "[non-text message type=2 len=3]\n",
                                      "read error: websocket: close 1000 (normal): bye\n"}));

  auto& c = server.connection(0);
  ASSERT_TRUE(c.waitFrames(3));
  auto frames = c.frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].payload, R"({"type":"subscribe","count":100})");
  // The pong carries the ping's payload, the close answer the code and no reason; both are
  // single masked frames.
  EXPECT_EQ(frames[1].opcode, 10);
  EXPECT_EQ(frames[1].payload, "mid");
  EXPECT_EQ(frames[2].opcode, 8);
  EXPECT_EQ(frames[2].payload, std::string("\x03\xE8", 2));
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_TRUE(frames[i].fin && frames[i].masked);
  }
  // After the close answer, every send is refused.
  protocol::jsonMessage post;
  post.Type = "post";
  post.Message = protocol::chatMessage{};
  post.Message->Body = "too late";
  auto failure = chat::trySendMessage(*conn, post);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->error.text, "websocket: close sent");
}

TEST_F(ReaderOverTls, MessagesOfSeveralMegabytes) {
  std::string body;
  while (body.size() < (6 << 20))
    body += "several megabytes of chat text " + std::to_string(body.size()) + " ";
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    Session session;
    if (compressed) session.answer = HandshakeAnswer::deflate();
    session.script = {waitFrames(1),
                      compressed ? compressedText(envelope(body)) : text(envelope(body)),
                      closeFrame(1001)};
    ScriptedServer server(session);
    auto conn = connect(server);
    ASSERT_TRUE(conn);
    subscribe(*conn);
    Pieces pieces = readToEnd(*conn);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_TRUE(pieces[0] == "[no-time] 1: " + body + "\n");
    EXPECT_EQ(pieces[1], "read error: websocket: close 1001 (going away)\n");
  }
}

TEST_F(ReaderOverTls, TheThreeEndsOfTheByteStream) {
  const std::string eofLine =
      "read error: websocket: close 1006 \\(abnormal closure\\): unexpected EOF\n";
  struct Case {
    const char* name;
    std::vector<Step> end;
    std::string line;  // a regular expression
  };
  const Case cases[] = {
      {"close alert between messages", {closeAlert()}, eofLine},
      {"close alert inside a frame", {raw("\x81\x7E\x01\x00partial"), closeAlert()}, eofLine},
      {"EOF between records", {fin()}, eofLine},
      {"EOF inside a record", {cutRecord()}, "read error: unexpected EOF\n"},
      {"reset",
       {reset()},
       R"(read error: read tcp 127\.0\.0\.1:[0-9]+->127\.0\.0\.1:[0-9]+: read: connection reset by peer
)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    session.script = {waitFrames(1), text(envelope("before the end"))};
    session.script.insert(session.script.end(), c.end.begin(), c.end.end());
    ScriptedServer server(session);
    auto conn = connect(server);
    ASSERT_TRUE(conn);
    subscribe(*conn);
    Pieces pieces = readToEnd(*conn);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], "[no-time] 1: before the end\n");
    EXPECT_THAT(pieces[1], ::testing::MatchesRegex(c.line));
    // Nothing but the subscribe request went to the server.
    EXPECT_EQ(server.connection(0).frameCount(), 1u);
  }
}

TEST_F(ReaderOverTls, AMalformedFrameIsRefusedWithClose1002) {
  Session session;
  session.script = {waitFrames(1), frame({.payload = "masked", .mask = {{1, 2, 3, 4}}}),
                    waitFrames(2)};
  ScriptedServer server(session);
  auto conn = connect(server);
  ASSERT_TRUE(conn);
  subscribe(*conn);
  EXPECT_EQ(readToEnd(*conn), Pieces{"read error: websocket: bad MASK\n"});
  auto& c = server.connection(0);
  ASSERT_TRUE(c.waitFrames(2));
  EXPECT_EQ(c.frames()[1].opcode, 8);
  EXPECT_EQ(c.frames()[1].payload, std::string("\x03\xEA", 2) + "bad MASK");
}

TEST_F(ReaderOverTls, StartReaderReadsOnAThreadOfItsOwn) {
  Session session;
  session.script = {waitFrames(1), text(envelope("one")), text(envelope("two")), closeFrame(1000)};
  ScriptedServer server(session);
  auto conn = connect(server);
  ASSERT_TRUE(conn);
  subscribe(*conn);
  BackgroundReader reader(*conn);
  ASSERT_TRUE(reader.waitEnd(10s));
  EXPECT_EQ(reader.pieces(), (Pieces{"[no-time] 1: one\n", "[no-time] 1: two\n",
                                     "read error: websocket: close 1000 (normal)\n"}));
  for (auto id : reader.threads()) EXPECT_NE(id, std::this_thread::get_id());
}

// Handing over once a read, the reader hands over what it has before it waits for more: the
// server here sends nothing more until the lines are in the log.
TEST_F(ReaderOverTls, OnceAReadTheLinesGoBeforeTheReaderWaits) {
  Session session;
  session.script = {waitFrames(1),
                    text(envelope("one")),
                    fragmented(1, {R"({"type":"error",)", R"("error":"two"})"}),
                    ping("p"),
                    text(envelope("three")),
                    waitFrames(3),
                    closeFrame(1000)};
  ScriptedServer server(session);
  auto conn = connect(server);
  ASSERT_TRUE(conn);
  subscribe(*conn);
  std::mutex mu;
  Pieces pieces;
  std::thread reader([&] {
    chat::runReader(
        *conn,
        [&](std::string_view p) {
          std::lock_guard<std::mutex> lock(mu);
          pieces.emplace_back(p);
        },
        chat::HandOff::EachRead);
  });
  const std::string lines = "[no-time] 1: one\n[error] two\n[no-time] 1: three\n";
  auto joined = [&] {
    std::lock_guard<std::mutex> lock(mu);
    std::string all;
    for (const auto& p : pieces) all += p;
    return all;
  };
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (joined() != lines && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(joined(), lines) << "the reader waits with lines it has not handed over";
  // The third frame from the client (after the subscribe request and the pong) lets the
  // server close.
  protocol::jsonMessage post;
  post.Type = "post";
  post.Message = protocol::chatMessage{};
  post.Message->Body = "go on";
  ASSERT_FALSE(chat::trySendMessage(*conn, post));
  reader.join();
  EXPECT_EQ(joined(), lines + "read error: websocket: close 1000 (normal)\n");
  EXPECT_EQ(pieces.back(), "read error: websocket: close 1000 (normal)\n");
}

std::string drain(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

// The whole road in a child process: subscribe, read until the server's close, then post.
// The post ends the program with the write error line and status 1, before any echo.
TEST_F(ReaderOverTls, APostAfterTheServersCloseEndsTheProgram) {
  testPki();  // made before the fork, so that both sides share it
  int portPipe[2], outPipe[2], errPipe[2];
  ASSERT_EQ(pipe(portPipe), 0);
  ASSERT_EQ(pipe(outPipe), 0);
  ASSERT_EQ(pipe(errPipe), 0);
  // Forked before the server starts its threads, so the child is single-threaded.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    uint16_t port = 0;
    if (read(portPipe[0], &port, sizeof port) != sizeof port) _exit(3);
    auto conn = chat::openConnection({"localhost", port, "/chat/ws"}, net::deadlineIn(10s));
    if (!conn) _exit(4);
    chat::sendMessage(**conn, protocol::subscribeRequest());
    chat::runReader(**conn, [](std::string_view) {});
    protocol::jsonMessage post;
    post.Type = "post";
    post.Message = protocol::chatMessage{};
    post.Message->Body = "after the close";
    chat::sendMessage(**conn, post);
    _exit(0);  // not reached when the send is refused
  }
  close(outPipe[1]);
  close(errPipe[1]);
  Session session;
  session.script = {waitFrames(1), closeFrame(1000, "bye"), waitFrames(2), wait(300ms)};
  ScriptedServer server(session);
  uint16_t port = server.port();
  ASSERT_EQ(write(portPipe[1], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  std::string out = drain(outPipe[0]);
  std::string err = drain(errPipe[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(out, "sent: {\"type\":\"subscribe\",\"count\":100}\n");
  EXPECT_THAT(err, ::testing::MatchesRegex(
                       "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} write error: "
                       "websocket: close sent\n"));
  auto& c = server.connection(0);
  ASSERT_TRUE(c.waitFrames(2));
  EXPECT_EQ(c.frameCount(), 2u);  // the subscribe request and the close answer, no post
  EXPECT_EQ(c.frames()[1].opcode, 8);
}

}  // namespace
