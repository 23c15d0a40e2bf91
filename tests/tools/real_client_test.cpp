// The server against the real client library: the connection, sending and the reader task
// of the program itself, with the reader's log pieces collected as the window would get them.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "chat/conn.h"
#include "chat/connection.h"
#include "chat/open_connection.h"
#include "chat/reader.h"
#include "tests/support/test_client/server_process.h"

namespace servertest {
namespace {

// What the reader hands to the log, piece by piece.
class Log {
 public:
  void append(std::string piece) {
    std::lock_guard lock(m_);
    pieces_.push_back(std::move(piece));
    cv_.notify_all();
  }
  // Waits until at least n pieces have arrived and gives them.
  std::vector<std::string> waitFor(size_t n) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return pieces_.size() >= n; });
    return pieces_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> pieces_;
};

// One client as the program runs it: connection, subscribe request, reader task.
struct RealClient {
  explicit RealClient(uint16_t port) {
    auto c = chat::openConnection({"localhost", port, "/chat/ws"},
                                  net::deadlineIn(std::chrono::seconds(10)));
    if (!c) throw std::runtime_error("dial error: " + c.error().text);
    conn = std::move(*c);
    protocol::jsonMessage sub;
    sub.Type = "subscribe";
    sub.Count = 100;
    if (chat::trySendMessage(*conn, sub)) throw std::runtime_error("subscribe failed");
    reader = std::thread([this] {
      chat::runReader(*conn, [this](std::string_view p) { log.append(std::string(p)); });
    });
  }
  ~RealClient() {
    chat::closeConnection(*conn);
    if (reader.joinable()) reader.join();
  }
  void post(const std::string& text) {
    protocol::jsonMessage m;
    m.Type = "post";
    m.Message = protocol::chatMessage{};
    m.Message->Body = text;
    auto err = chat::trySendMessage(*conn, m);
    ASSERT_FALSE(err) << err->error.text;
  }

  std::unique_ptr<chat::Conn> conn;
  Log log;
  std::thread reader;
};

class RealClients : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Every TLS context made from here on trusts the local authority, as scripts/run
    // arranges for the program.
    setenv("SSL_CERT_FILE", devCerts().caFile.c_str(), 1);
  }
};

const std::regex kLine(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)\] (.*)\n)");

std::string bodyOf(const std::string& piece) {
  std::smatch m;
  return std::regex_match(piece, m, kLine) ? m[2].str() : "<not a chat line: " + piece + ">";
}

TEST_F(RealClients, PostsShowInBothLogsInOrderAndALateSubscriberGetsTheEarlierOnes) {
  ServerProcess server;
  RealClient a(server.port());
  RealClient b(server.port());
  a.post("hello from a");
  ASSERT_EQ(b.log.waitFor(1).size(), 1u);
  b.post("hi from b");
  // Posts from two connections are ordered by their arrival; waiting fixes that order here.
  ASSERT_EQ(a.log.waitFor(2).size(), 2u);
  a.post("a again");
  for (RealClient* c : {&a, &b}) {
    auto pieces = c->log.waitFor(3);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(bodyOf(pieces[0]), "hello from a");
    EXPECT_EQ(bodyOf(pieces[1]), "hi from b");
    EXPECT_EQ(bodyOf(pieces[2]), "a again");
  }
  RealClient late(server.port());
  auto pieces = late.log.waitFor(3);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(bodyOf(pieces[0]), "hello from a");
  EXPECT_EQ(bodyOf(pieces[2]), "a again");
}

TEST_F(RealClients, SigtermEndsEveryReaderWithGoingAwayAndTheNextPostFails) {
  ServerProcess server;
  RealClient a(server.port());
  RealClient b(server.port());
  a.post("last words");
  ASSERT_EQ(b.log.waitFor(1).size(), 1u);
  EXPECT_EQ(server.stop(SIGTERM), 0);
  for (RealClient* c : {&a, &b}) {
    auto pieces = c->log.waitFor(2);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[1], "read error: websocket: close 1001 (going away)\n");
    c->reader.join();
  }
  protocol::jsonMessage m;
  m.Type = "post";
  m.Message = protocol::chatMessage{};
  m.Message->Body = "too late";
  auto err = chat::trySendMessage(*a.conn, m);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, chat::SendError::Write);
  EXPECT_EQ(err->error.text, "websocket: close sent");
}

TEST_F(RealClients, ALongPostGoesOutInSeveralFramesAndComesBackWhole) {
  ServerProcess server;
  RealClient a(server.port());
  const std::string text(6000, 'x');  // more than one 4096-byte frame
  a.post(text);
  auto pieces = a.log.waitFor(1);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(bodyOf(pieces[0]), text);
}

}  // namespace
}  // namespace servertest
