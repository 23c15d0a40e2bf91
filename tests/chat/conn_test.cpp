// The connection against the scripted TLS server: the upgrade as the server sees it, the
// handshake answers that need a connection, the frames of sent requests, the write lock, the
// write failure, and the close.

#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "chat/conn.h"
#include "chat/connection.h"
#include "chat/open_connection.h"
#include "chat/read_message.h"
#include "chat/user_agent.h"
#include "net/ws/handshake.h"
#include "protocol/json_codec.h"
#include "tests/support/blocked_thread.h"
#include "tests/support/scripted_server.h"
#include "tests/support/tls_probe.h"

namespace {

using namespace testsupport;

class ConnTest : public ::testing::Test {
 protected:
  void SetUp() override { trustTestCa(); }

  static chat::Endpoint endpoint(const ScriptedServer& s) {
    return {"localhost", s.port(), "/chat/ws"};
  }
  static base::Result<std::unique_ptr<chat::Conn>> open(const ScriptedServer& s,
                                                        std::chrono::milliseconds limit = 5s) {
    return chat::openConnection(endpoint(s), net::deadlineIn(limit));
  }
  static protocol::jsonMessage post() {
    protocol::jsonMessage m;
    m.Type = "post";
    return m;
  }
  static std::span<const uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
  }
};

// The request's lines are the handshake's own rule; on the wire it goes out as built, with a
// key of its own for each connection.
TEST_F(ConnTest, UpgradeRequestGoesOutAsBuiltWithAFreshKey) {
  ScriptedServer server;
  std::string keys[2];
  for (size_t i = 0; i < 2; ++i) {
    auto conn = open(server);
    ASSERT_TRUE(conn) << conn.error().text;
    const std::string req = server.connection(i).request();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(req, m, std::regex("\r\nSec-WebSocket-Key: ([^\r]*)\r\n")))
        << req;
    keys[i] = m[1].str();
    EXPECT_EQ(req, net::ws::buildUpgradeRequest("localhost", server.port(), "/chat/ws", keys[i],
                                                chat::kUserAgent));
  }
  EXPECT_NE(keys[0], keys[1]);
}

TEST_F(ConnTest, HandshakeAnswers) {
  auto with = [](std::vector<std::pair<std::string, std::string>> headers) {
    HandshakeAnswer a;
    a.headers = std::move(headers);
    return a;
  };
  struct Case {
    const char* name;
    HandshakeAnswer answer;
    std::string error;  // empty: accepted
    bool compression = false;
    std::string first = "";  // the first message, when the answer carries one behind it
  };
  // The rules of the answer are tested without I/O (handshake_test.cpp, tests/net/http); these
  // need the connection: the key it sent, a body to drain, a head longer than the read buffer
  // with a frame behind it, an answer cut short, when the head is judged and how much of it is
  // held, and the compression flag it leaves.
  std::vector<Case> cases = {
      {"plain 101", HandshakeAnswer{}, ""},
      {"200 with a page", HandshakeAnswer::failing(200, "OK", "<html>hello</html>"),
       "websocket: bad handshake"},
      {"403", HandshakeAnswer::failing(403, "Forbidden", std::string(5000, 'x')),
       "websocket: bad handshake"},
      {"wrong accept",
       with({{"Upgrade", "websocket"},
             {"Connection", "Upgrade"},
             {"Sec-WebSocket-Accept", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="}}),
       "websocket: bad handshake"},
      {"deflate with both parameters", HandshakeAnswer::deflate(), "", true},
      {"deflate without parameters",
       with({{"Upgrade", "websocket"},
             {"Connection", "Upgrade"},
             {"Sec-WebSocket-Accept", kAccept},
             {"Sec-WebSocket-Extensions", "permessage-deflate"}}),
       "websocket: invalid compression negotiation"},
      {"head longer than the read buffer",
       [] {
         HandshakeAnswer a;
         for (int i = 0; i < 200; ++i)
           a.headers.emplace_back("X-Pad-" + std::to_string(i), std::string(60, 'p'));
         a.behind = frameBytes({.opcode = 1, .payload = "after"});
         return a;
       }(),
       "", false, "after"},
      {"closed before the head ended",
       [] {
         HandshakeAnswer a;
         a.raw = "HTTP/1.1 101 Switching Protocols\r\nUpg";
         return a;
       }(),
       "unexpected EOF"},
      // The head's lines are judged once it has ended: until then the connection reads on.
      {"a faulty status line, then the end of the stream",
       [] {
         HandshakeAnswer a;
         a.raw = "garbage\r\n";
         return a;
       }(),
       "unexpected EOF"},
      {"a faulty header line in a whole head",
       [] {
         HandshakeAnswer a;
         a.raw = "HTTP/1.1 101 Switching Protocols\r\nBad Name: x\r\n\r\n";
         return a;
       }(),
       "malformed MIME header line: Bad Name: x"},
      {"a head that outgrows its bound",
       [] {
         HandshakeAnswer a;
         a.raw = "HTTP/1.1 101 Switching Protocols\r\nX-Pad: " + std::string(1 << 20, 'p');
         return a;
       }(),
       "websocket: response header too large"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s{.answer = c.answer};
    if (c.answer.raw) s.script = {fin()};
    ScriptedServer server(s);
    auto conn = open(server);
    if (c.error.empty()) {
      ASSERT_TRUE(conn) << conn.error().text;
      EXPECT_EQ((*conn)->compression(), c.compression);
      if (!c.first.empty()) {
        auto m = chat::readMessage(**conn);
        ASSERT_TRUE(m) << m.error().text;
        EXPECT_EQ(m->data, c.first);
      }
    } else {
      ASSERT_FALSE(conn);
      EXPECT_EQ(conn.error().text, c.error);
    }
  }
}

TEST_F(ConnTest, BytesBehindTheAnswerAreTheFirstMessage) {
  HandshakeAnswer a;
  a.behind = frameBytes({.opcode = 1, .payload = "early"});
  ScriptedServer server({.answer = a, .script = {text("later")}});
  auto conn = open(server);
  ASSERT_TRUE(conn) << conn.error().text;
  for (const char* want : {"early", "later"}) {
    auto m = chat::readMessage(**conn);
    ASSERT_TRUE(m) << m.error().text;
    EXPECT_EQ(m->type, 1);
    EXPECT_EQ(m->data, want);
  }
}

TEST_F(ConnTest, DeadlineBoundsEverySilentStep) {
  for (HandshakeAnswer a : {HandshakeAnswer{.silentTcp = true}, HandshakeAnswer{.silent = true}}) {
    ScriptedServer server({.answer = a});
    auto started = net::Clock::now();
    auto conn = open(server, 300ms);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().kind, base::ErrorKind::Timeout);
    EXPECT_TRUE(
        std::regex_match(conn.error().text,
                         std::regex(R"(read tcp 127\.0\.0\.1:\d+->127\.0\.0\.1:\d+: i/o timeout)")))
        << conn.error().text;
    EXPECT_GE(net::Clock::now() - started, 290ms);
  }
}

TEST_F(ConnTest, RequestFramesAtTheLengthBoundaries) {
  ScriptedServer server;
  auto conn = open(server);
  ASSERT_TRUE(conn);
  auto& c = server.connection(0);
  struct Case {
    size_t encoded;
    std::vector<std::string> headers;  // the first two header bytes of each frame
  };
  std::vector<Case> cases = {
      {125, {"\x81\xFD"}},
      {126, {"\x81\xFE"}},
      {4096, {"\x81\xFE"}},
      {4097, {std::string("\x01\xFE", 2), std::string("\x80\x81", 2)}},
  };
  size_t seen = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.encoded);
    protocol::jsonMessage m;
    m.Type = std::string(k.encoded - std::string(R"({"type":""})").size(), 't');
    auto json = protocol::encodeMessage(m);
    ASSERT_TRUE(json);
    ASSERT_EQ(json->size(), k.encoded);
    testing::internal::CaptureStdout();
    auto failed = chat::trySendMessage(**conn, m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "sent: " + *json + "\n");
    ASSERT_FALSE(failed);
    ASSERT_TRUE(c.waitFrames(seen + k.headers.size()));
    auto frames = c.frames();
    std::string joined;
    for (size_t i = 0; i < k.headers.size(); ++i) {
      const auto& f = frames[seen + i];
      EXPECT_EQ(f.header.substr(0, 2), k.headers[i]);
      EXPECT_TRUE(f.masked);
      joined += f.payload;
    }
    if (k.encoded == 126) {
      EXPECT_EQ(frames[seen].header.substr(2, 2), std::string("\x00\x7E", 2));
    }
    if (k.encoded >= 4096) {
      EXPECT_EQ(frames[seen].header.substr(2, 2), std::string("\x10\x00", 2));
    }
    EXPECT_EQ(joined, *json);
    seen += k.headers.size();
  }
  // Every frame carries a key of its own.
  auto frames = c.frames();
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_NE(frames[i].mask, frames[i - 1].mask);
}

TEST_F(ConnTest, CompressedPostsInflateBackAtTheServer) {
  ScriptedServer server({.answer = HandshakeAnswer::deflate()});
  auto conn = open(server);
  ASSERT_TRUE(conn);
  ASSERT_TRUE((*conn)->compression());
  // One that shrinks into one frame, and one of random bytes that needs several.
  std::string small = std::string(20000, 'a') + "b";
  std::string noisy(9000, '\0');
  uint32_t x = 12345;
  for (auto& ch : noisy) ch = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  ASSERT_TRUE((*conn)->writeMessage(1, bytes(small)));
  ASSERT_TRUE((*conn)->writeMessage(1, bytes(noisy)));
  auto& c = server.connection(0);
  ASSERT_TRUE(c.waitFrames(4));
  auto frames = c.frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].header[0], '\xC1');  // FIN, RSV1, text
  EXPECT_EQ(frames[1].header[0], '\x41');  // RSV1 on the first frame only
  EXPECT_EQ(frames[2].header[0], '\x00');
  EXPECT_EQ(frames[3].header[0], '\x80');
  EXPECT_EQ(frames[1].payload.size(), 4096u);
  auto msgs = c.messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_TRUE(msgs[0].compressed && msgs[0].inflated);
  EXPECT_EQ(msgs[0].data, small);
  EXPECT_TRUE(msgs[1].inflated);
  EXPECT_EQ(msgs[1].data, noisy);
}

TEST_F(ConnTest, CloseFrameSetsTheWriteFailure) {
  ScriptedServer server;
  auto conn = open(server);
  ASSERT_TRUE(conn);
  const std::string payload("\x03\xE8", 2);
  ASSERT_TRUE((*conn)->sendControl(8, bytes(payload)));
  auto failed = chat::trySendMessage(**conn, post());
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, chat::SendError::Write);
  EXPECT_EQ(failed->error.kind, base::ErrorKind::CloseSent);
  EXPECT_EQ(failed->error.text, "websocket: close sent");
  auto ping = (*conn)->sendControl(9, {});
  ASSERT_FALSE(ping);
  EXPECT_EQ(ping.error().kind, base::ErrorKind::CloseSent);
  // The close alert comes behind every frame the client wrote: the count is final by then.
  chat::closeConnection(**conn);
  auto& c = server.connection(0);
  ASSERT_TRUE(c.waitClientEnd());
  ASSERT_EQ(c.frameCount(), 1u);
  EXPECT_EQ(c.frames()[0].opcode, 8);
  EXPECT_EQ(c.frames()[0].payload, payload);
}

TEST_F(ConnTest, FailedWriteIsRememberedForEveryLaterSend) {
  ScriptedServer server({.script = {reset()}});
  auto conn = open(server);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(server.connection(0).waitScriptDone());
  const std::string big(1 << 16, 'x');
  base::Status st;
  for (int i = 0; i < 100 && st.ok(); ++i) {
    st = (*conn)->writeMessage(1, bytes(big));
    if (st.ok()) std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(st);
  EXPECT_TRUE(std::regex_match(
      st.error().text,
      std::regex(
          R"(write tcp 127\.0\.0\.1:\d+->127\.0\.0\.1:\d+: write: (broken pipe|connection reset by peer))")))
      << st.error().text;
  auto failure = (*conn)->writeFailure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text, st.error().text);
  auto again = chat::trySendMessage(**conn, post());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->error.text, st.error().text);
  // A close frame after a failed write keeps the first failure.
  EXPECT_FALSE((*conn)->sendControl(8, {}));
  EXPECT_EQ((*conn)->writeFailure()->text, st.error().text);
}

// A write of far more than the socket holds, on a thread of its own, to a server whose script
// has stopped reading: from the constructor's return the writer is held inside a socket
// write, holding the write side, until release lets the server read again.
class HeldWrite {
 public:
  HeldWrite(chat::Conn& conn, ServerConnection& server, std::function<base::Status()> write)
      : server_(server) {
    writer_ = std::thread([this, write = std::move(write)] {
      status_ = write();
      done_ = true;
    });
    // Held once the socket's send queue stops moving.
    const int fd = conn.transport().socket().fd();
    int queued = -1, last = -2;
    const auto giveUp = net::Clock::now() + 30s;
    while (!done_ && net::Clock::now() < giveUp && (queued <= 0 || queued != last)) {
      last = queued;
      std::this_thread::sleep_for(100ms);
      ioctl(fd, SIOCOUTQ, &queued);
    }
  }
  ~HeldWrite() { (void)release(); }
  HeldWrite(const HeldWrite&) = delete;
  HeldWrite& operator=(const HeldWrite&) = delete;

  bool done() const { return done_; }
  // Lets the server read again and returns how the write ended.
  base::Status release() {
    if (writer_.joinable()) {
      server_.send({resumeReading()});
      writer_.join();
    }
    return status_;
  }

 private:
  ServerConnection& server_;
  std::thread writer_;
  std::atomic<bool> done_{false};
  base::Status status_;
};

// A data frame that the peer does not take holds the write lock; a control frame gives up
// after its second, and the connection stays usable.
TEST_F(ConnTest, ControlFrameGivesUpWhileADataFrameHoldsTheLock) {
  ScriptedServer server({.script = {stopReading()}, .receiveBuffer = 256 * 1024});
  auto conn = open(server);
  ASSERT_TRUE(conn);
  auto& c = server.connection(0);
  ASSERT_TRUE(c.waitScriptDone());
  const std::string huge(16 << 20, 'd');
  HeldWrite held(**conn, c, [&] { return (*conn)->writeMessage(2, bytes(huge)); });
  auto started = net::Clock::now();
  base::Status ping = (*conn)->sendControl(9, bytes("p"));
  auto waited = net::Clock::now() - started;
  ASSERT_FALSE(held.done());
  ASSERT_FALSE(ping);
  EXPECT_EQ(ping.error().kind, base::ErrorKind::WriteBusy);
  EXPECT_EQ(ping.error().text, "websocket: write timeout");
  EXPECT_GE(waited, 900ms);
  EXPECT_LT(waited, 3s);
  EXPECT_FALSE((*conn)->writeFailure());
  auto dataStatus = held.release();
  EXPECT_TRUE(dataStatus) << dataStatus.error().text;
  ASSERT_TRUE((*conn)->sendControl(9, bytes("p")));
  auto frames = (huge.size() + 4095) / 4096 + 1;
  ASSERT_TRUE(c.waitFrames(frames, 30s));
  EXPECT_EQ(c.frames().back().opcode, 9);
  EXPECT_EQ(c.messages().at(0).data.size(), huge.size());
}

// Reading can make records of its own: a TLS 1.2 server that renegotiates gets the client's
// hello from inside a read. While a data write holds the write side, the reader waits for it
// no longer than a control frame would, and the hello goes out behind the data.
TEST_F(ConnTest, ARecordMadeByAReadWaitsForAHeldWriteOnlyBriefly) {
  const ServerTls tls12{.minVersion = TLS1_2_VERSION, .maxVersion = TLS1_2_VERSION};
  if (auto why = whyUnreachable(tls12)) GTEST_SKIP() << *why;
  if (auto why = configurationForbidsRenegotiation()) GTEST_SKIP() << *why;
  ScriptedServer server({.script = {stopReading()}, .receiveBuffer = 256 * 1024}, tls12);
  auto conn = open(server);
  ASSERT_TRUE(conn) << conn.error().text;
  auto& c = server.connection(0);
  ASSERT_TRUE(c.waitScriptDone());
  // One masked frame of 16 MiB in one write, so that every record is made before the write
  // is held and none after the renegotiation has begun.
  const uint64_t size = 16 << 20;
  std::string frame = "\x82\xFF";
  for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(size >> shift));
  frame.append(4, '\0');  // a zero masking key leaves the payload as it is
  frame.append(size, 'd');
  HeldWrite held(**conn, c, [&] { return (*conn)->transport().writeAll(bytes(frame), {}); });
  c.send({renegotiate(), text("after")});
  auto started = net::Clock::now();
  auto read = std::async(std::launch::async, [&r = **conn] { return chat::readMessage(r); });
  const bool inTime = read.wait_for(5s) == std::future_status::ready;
  auto waited = net::Clock::now() - started;
  EXPECT_TRUE(inTime) << "the read waited for the held write";
  EXPECT_FALSE(held.done());
  auto written = held.release();
  auto m = read.get();
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->data, "after");
  EXPECT_GE(waited, 900ms);
  EXPECT_TRUE(written) << written.error().text;
  ASSERT_TRUE(c.waitFrames(1, 30s));
  EXPECT_EQ(c.messages().at(0).data.size(), size);
  EXPECT_EQ(c.error(), "");
}

// A TLS 1.2 server may renegotiate while a post is being written: the write waits for the
// reader to take the server's part of the handshake, and the post goes out whole after it.
TEST_F(ConnTest, APostWrittenDuringARenegotiationGoesOutAfterIt) {
  const ServerTls tls12{.minVersion = TLS1_2_VERSION, .maxVersion = TLS1_2_VERSION};
  if (auto why = whyUnreachable(tls12)) GTEST_SKIP() << *why;
  if (auto why = configurationForbidsRenegotiation()) GTEST_SKIP() << *why;
  ScriptedServer server({}, tls12);
  auto conn = open(server);
  ASSERT_TRUE(conn) << conn.error().text;
  auto& c = server.connection(0);
  // The server asks for a new handshake and leaves the client's answer unread for a while,
  // so that the client is inside the renegotiation when it posts.
  c.send(
      {renegotiate(), stopReading(), wait(800ms), resumeReading(), waitFrames(1), text("after")});
  auto read = std::async(std::launch::async, [&r = **conn] { return chat::readMessage(r); });
  // The reader has answered the server's hello: its records wait unread at the server.
  ASSERT_TRUE(c.waitUnread(5s)) << "no answer to the renegotiation";
  const std::string post = "during";
  auto posted = (*conn)->writeMessage(1, bytes(post));
  EXPECT_TRUE(posted) << posted.error().text;
  // Without the post the server never answers: the read is ended rather than waited for.
  const bool answered = read.wait_for(10s) == std::future_status::ready;
  if (!answered) (*conn)->transport().socket().shutdownBoth();
  EXPECT_TRUE(answered) << "no answer to the post";
  auto m = read.get();
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->data, "after");
  ASSERT_TRUE(c.waitFrames(1, 10s));
  EXPECT_EQ(c.messages().at(0).data, "during");
  EXPECT_EQ(c.error(), "");
}

TEST_F(ConnTest, CloseSendsTheAlertAndNoCloseFrame) {
  ScriptedServer server;
  auto conn = open(server);
  ASSERT_TRUE(conn);
  chat::closeConnection(**conn);
  auto& c = server.connection(0);
  ASSERT_TRUE(c.waitClientEnd());
  EXPECT_TRUE(c.gotCloseAlert());
  EXPECT_EQ(c.frameCount(), 0u);
}

// A read on a thread of its own, which the test ends while the read waits for the socket.
class BlockedRead {
 public:
  explicit BlockedRead(chat::Conn& conn)
      : thread_([this, &conn] {
          tid_ = gettid();
          failed_ = !chat::readMessage(conn).ok();
          done_ = true;
        }) {}
  ~BlockedRead() { join(); }
  BlockedRead(const BlockedRead&) = delete;
  BlockedRead& operator=(const BlockedRead&) = delete;

  // Waits until the read is blocked in poll, at most 5 s.
  bool waitBlocked() const {
    while (tid_ == 0) std::this_thread::yield();
    return waitBlockedInPoll(tid_, 5s);
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  bool done() const { return done_; }
  bool failed() const { return failed_; }

 private:
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> failed_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST_F(ConnTest, CloseWakesABlockedReader) {
  ScriptedServer server;
  auto conn = open(server);
  ASSERT_TRUE(conn);
  BlockedRead read(**conn);
  EXPECT_TRUE(read.waitBlocked()) << "the read never waited for the socket";
  EXPECT_FALSE(read.done());
  chat::closeConnection(**conn);
  read.join();
  EXPECT_TRUE(read.failed());
  EXPECT_TRUE(server.connection(0).waitClientEnd());
  EXPECT_TRUE(server.connection(0).gotCloseAlert());
}

// The reader thread is never joined: destroying the connection while it waits in a read
// wakes it and waits for it, so nothing it still touches is freed under it.
TEST_F(ConnTest, DestroyingTheConnectionWaitsForABlockedRead) {
  ScriptedServer server;
  auto conn = open(server);
  ASSERT_TRUE(conn);
  BlockedRead read(**conn);
  EXPECT_TRUE(read.waitBlocked()) << "the read never waited for the socket";
  conn->reset();
  read.join();
  EXPECT_TRUE(read.failed());
}

// The three ends of the server's byte stream as the reader's failure texts.
TEST_F(ConnTest, EndsOfTheStreamAsReadFailures) {
  struct Case {
    Step end;
    std::string text;  // a regex
  };
  for (const auto& k : std::vector<Case>{
           {closeAlert(), R"(websocket: close 1006 \(abnormal closure\): unexpected EOF)"},
           {fin(), R"(websocket: close 1006 \(abnormal closure\): unexpected EOF)"},
           {cutRecord(), "unexpected EOF"},
           {reset(),
            R"(read tcp 127\.0\.0\.1:\d+->127\.0\.0\.1:\d+: read: connection reset by peer)"},
       }) {
    ScriptedServer server({.script = {fragmented(1, {"par", "t"}), raw("\x81\x05hel"), k.end}});
    auto conn = open(server);
    ASSERT_TRUE(conn);
    auto first = chat::readMessage(**conn);
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ(first->data, "part");
    auto m = chat::readMessage(**conn);
    ASSERT_FALSE(m);
    EXPECT_TRUE(std::regex_match(m.error().text, std::regex(k.text))) << m.error().text;
  }
}

}  // namespace
