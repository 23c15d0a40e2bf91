// The real server executable over TLS on loopback, driven by the plain test client.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "net/ws/ws_frame.h"
#include "protocol/json_codec.h"
#include "tests/support/cpu_ticks.h"
#include "tests/support/test_client/server_process.h"
#include "tests/support/test_client/ws_test_client.h"

namespace servertest {
namespace {

using ws_test::Client;

std::unique_ptr<Client> connectTo(const ServerProcess& s, bool upgrade = true) {
  auto c = Client::connect("127.0.0.1", s.port(), devCerts().caFile);
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().text);
  if (!c) return nullptr;
  if (upgrade) {
    auto head = (*c)->upgrade();
    EXPECT_TRUE(head.ok()) << head.error().text;
    if (head) {
      EXPECT_EQ(head->rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << *head;
      EXPECT_NE(head->find("Sec-WebSocket-Accept: " + std::string(ws_test::kTestAccept)),
                std::string::npos);
    }
  }
  return std::move(*c);
}

std::string postJson(const std::string& body) {
  protocol::jsonMessage m;
  m.Type = "post";
  m.Message = protocol::chatMessage{};
  m.Message->Body = body;
  return *protocol::encodeMessage(m);
}

protocol::jsonMessage readDecoded(Client& c) {
  auto text = c.readText();
  EXPECT_TRUE(text.ok()) << (text.ok() ? "" : text.error().text);
  if (!text) return {};
  auto m = protocol::decodeMessage(*text);
  EXPECT_TRUE(m.ok()) << *text;
  return m ? *m : protocol::jsonMessage{};
}

// Reads frames up to the server's close frame and gives its payload.
std::string readClosePayload(Client& c) {
  while (true) {
    auto f = c.readFrame();
    EXPECT_TRUE(f.ok()) << (f.ok() ? "" : f.error().text);
    if (!f) return "<no close frame>";
    EXPECT_FALSE(f->masked);
    if (f->opcode == net::ws::kClose) return f->payload;
  }
}

TEST(ChatServer, PostsReachEverySubscriberInOrderAndLateSubscribersGetTheBatch) {
  ServerProcess server;
  auto a = connectTo(server);
  auto b = connectTo(server);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->sendText(R"({"type":"subscribe","count":100})"));
  ASSERT_TRUE(b->sendText(R"({"type":"subscribe","count":100})"));
  // A subscribe before any post gets no batch; the first thing either reads is a message.
  ASSERT_TRUE(a->sendText(postJson("one")));
  for (Client* c : {a.get(), b.get()}) EXPECT_EQ(readDecoded(*c).Message->Body, "one");
  ASSERT_TRUE(b->sendText(postJson("two & more")));

  const std::regex stamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+(Z|[+-]\d\d:\d\d))");
  for (Client* c : {a.get(), b.get()}) {
    auto m = readDecoded(*c);
    EXPECT_EQ(m.Type, "message");
    ASSERT_TRUE(m.Message);
    EXPECT_EQ(m.Message->Id, "2");
    EXPECT_EQ(m.Message->Body, "two & more");
    EXPECT_FALSE(m.Message->Time.isZero());
    EXPECT_TRUE(std::regex_match(*protocol::formatTime(m.Message->Time), stamped));
  }

  auto late = connectTo(server);
  ASSERT_TRUE(late->sendText(R"({"type":"subscribe","count":100})"));
  auto batch = readDecoded(*late);
  EXPECT_EQ(batch.Type, "messages");
  ASSERT_EQ(batch.Messages.size(), 2u);
  EXPECT_EQ(batch.Messages[0].Body, "one");
  EXPECT_EQ(batch.Messages[1].Body, "two & more");
  ASSERT_TRUE(late->sendText(R"({"type":"subscribe","count":1})"));
  batch = readDecoded(*late);
  ASSERT_EQ(batch.Messages.size(), 1u);
  EXPECT_EQ(batch.Messages[0].Id, "2");

  EXPECT_TRUE(server.waitForLog("127.0.0.1:"));
}

TEST(ChatServer, RefusedHandshakesGetTheirStatusAndTheConnectionEnds) {
  ServerProcess server;
  struct Case {
    std::string request;
    std::string status;
  };
  const Case cases[] = {
      {"GET /elsewhere HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
      {"GET /chat/ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: "
       "Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const auto& c : cases) {
    auto client = connectTo(server, false);
    auto head = client->rawUpgrade(c.request);
    ASSERT_TRUE(head.ok());
    EXPECT_EQ(head->rfind(c.status, 0), 0u) << *head;
    auto after = client->readFrame();  // the page's body, then the end
    while (after.ok()) after = client->readFrame();
    EXPECT_EQ(after.error().kind, base::ErrorKind::Eof) << after.error().text;
  }
  EXPECT_TRUE(server.waitForLog("refused: 404"));
  // Plain HTTP on the TLS port fails the handshake and leaves the server serving.
  ASSERT_EQ(runShell("printf 'GET / HTTP/1.1\\r\\n\\r\\n' | timeout 5 bash -c 'cat > "
                     "/dev/tcp/127.0.0.1/" +
                     std::to_string(server.port()) + "'"),
            0);
  EXPECT_TRUE(server.waitForLog("TLS handshake failed"));
  auto ok = connectTo(server);
  EXPECT_TRUE(ok);
}

TEST(ChatServer, FramesRightBehindTheRequestAreRead) {
  ServerProcess server;
  auto c = connectTo(server, false);
  // One write, so the request and the frames arrive in one TLS record.
  auto head = c->rawUpgrade(ws_test::upgradeRequest() +
                            ws_test::clientFrame(net::ws::kText, R"({"type":"subscribe"})") +
                            ws_test::clientFrame(net::ws::kText, postJson("eager")));
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head->rfind("HTTP/1.1 101 ", 0), 0u);
  EXPECT_EQ(readDecoded(*c).Message->Body, "eager");
}

TEST(ChatServer, WhatItCannotReadGetsAnErrorAndTheConnectionStays) {
  ServerProcess server;
  auto c = connectTo(server);
  ASSERT_TRUE(c->sendText("not json"));
  auto m = readDecoded(*c);
  EXPECT_EQ(m.Type, "error");
  EXPECT_EQ(m.Error.rfind("cannot read request: ", 0), 0u) << m.Error;
  ASSERT_TRUE(c->sendFrame(net::ws::kBinary, "\x01\x02\x03"));
  EXPECT_EQ(readDecoded(*c).Error, "only text messages are understood");
  // Fragmented, with a ping between the parts: answered with a pong, then read whole.
  ASSERT_TRUE(c->sendFrame(net::ws::kText, R"({"type":"po)", false));
  ASSERT_TRUE(c->sendFrame(net::ws::kPing, "abc"));
  ASSERT_TRUE(c->sendFrame(net::ws::kContinuation, R"(st","message":{"body":"x"}})"));
  auto pong = c->readFrame();
  ASSERT_TRUE(pong.ok());
  EXPECT_EQ(pong->opcode, net::ws::kPong);
  EXPECT_EQ(pong->payload, "abc");
  EXPECT_EQ(readDecoded(*c).Message->Body, "x");
}

TEST(ChatServer, MalformedFramesAreClosedWithTheirCode) {
  ServerProcess server;
  struct Case {
    std::function<base::Status(Client&)> send;
    std::string closePayload;
  };
  const Case cases[] = {
      {[](Client& c) { return c.sendFrame(net::ws::kText, "hi", true, false); },
       "\x03\xEA"
       "frame not masked"},
      {[](Client& c) { return c.sendFrame(net::ws::kText, "hi", true, true, 0x40); },
       "\x03\xEA"
       "reserved bits set without an extension"},
      {[](Client& c) { return c.sendFrame(net::ws::kText, std::string(70000, 'x')); },
       "\x03\xF1"
       "message too big"},
      {[](Client& c) { return c.sendFrame(net::ws::kClose, std::string("\x03\xE8", 2)); },
       std::string("\x03\xE8", 2)},
  };
  for (const auto& k : cases) {
    auto c = connectTo(server);
    ASSERT_TRUE(k.send(*c));
    EXPECT_EQ(readClosePayload(*c), k.closePayload);
    c->closeTls();
    auto end = c->readFrame();
    ASSERT_FALSE(end.ok());
    EXPECT_EQ(end.error().kind, base::ErrorKind::Eof) << end.error().text;
  }
  EXPECT_TRUE(server.waitForLog("closed 1002: frame not masked"));
}

TEST(ChatServer, PingsClientsAndDropsThoseThatStopAnswering) {
  ServerProcess server({"--ping-interval", "400"});
  auto answering = connectTo(server);
  auto silent = connectTo(server);
  ASSERT_TRUE(answering->sendText(R"({"type":"subscribe"})"));
  // Three pings answered, one every 400 ms.
  for (int i = 0; i < 3; ++i) {
    auto f = answering->readFrame();
    ASSERT_TRUE(f.ok());
    ASSERT_EQ(f->opcode, net::ws::kPing);
    ASSERT_TRUE(answering->sendFrame(net::ws::kPong, f->payload));
  }
  EXPECT_TRUE(server.waitForLog("dropped: no pong within 0.4 s"));
  ASSERT_TRUE(answering->sendText(postJson("still here")));
  EXPECT_EQ(readDecoded(*answering).Message->Body, "still here");
}

TEST(ChatServer, ASlowClientIsDroppedWithoutHoldingUpTheOthers) {
  ServerProcess server({"--queue-limit", "65536"});
  auto slow = connectTo(server);
  auto fast = connectTo(server);
  ASSERT_TRUE(slow->sendText(R"({"type":"subscribe"})"));
  ASSERT_TRUE(fast->sendText(R"({"type":"subscribe"})"));
  const std::string body(8000, 'b');
  // Enough to fill the kernel's socket buffers for the slow client and then its queue.
  const int posts = 2500;
  for (int i = 0; i < posts; ++i) {
    ASSERT_TRUE(fast->sendText(postJson(std::to_string(i) + body)));
    auto m = readDecoded(*fast);
    ASSERT_TRUE(m.Message);
    ASSERT_EQ(m.Message->Id, std::to_string(i + 1));
  }
  EXPECT_TRUE(server.waitForLog("dropped: outgoing queue full"));
}

// The processor time the process has used so far, from /proc.
double cpuSeconds(pid_t pid) {
  return static_cast<double>(testsupport::cpuTicks("/proc/" + std::to_string(pid) + "/stat")) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Waits until no socket at port (the listener and the connections the server accepted there)
// holds anything unread, as /proc/net/tcp and tcp6 give the receive queues: the server has
// taken in everything its clients sent.
bool waitAllTakenIn(uint16_t port, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool unread = false;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::ifstream in(table);
      std::string line;
      std::getline(in, line);  // the heading
      while (std::getline(in, line)) {
        // "sl local_address rem_address st tx_queue:rx_queue ...", the addresses as HEX:PORT.
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const size_t colon = local.rfind(':'), split = queues.find(':');
        if (colon == std::string::npos || split == std::string::npos) continue;
        if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
        unread = unread || std::stoul(queues.substr(split + 1), nullptr, 16) != 0;
      }
    }
    if (!unread) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A plain TCP connection to the server's port, for clients that never finish TLS.
int rawConnection(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << strerror(errno);
  return fd;
}

TEST(ChatServer, ClientsStalledInTheMiddleOfARecordCostNoProcessorTime) {
  ServerProcess server;
  // One stalls in its first handshake record: a header announcing 512 bytes, then 1 of them.
  const int handshaking = rawConnection(server.port());
  ASSERT_EQ(send(handshaking, "\x16\x03\x01\x02\x00\x01", 6, MSG_NOSIGNAL), 6);
  // The other, once open, in the middle of a record that carries a post.
  auto open = connectTo(server);
  ASSERT_TRUE(open);
  ASSERT_TRUE(open->writeHalfRecord(ws_test::clientFrame(net::ws::kText, postJson("held"))));

  // The time is counted once the server has read all that the two clients sent.
  ASSERT_TRUE(waitAllTakenIn(server.port(), std::chrono::seconds(10)));
  const double before = cpuSeconds(server.pid());
  std::this_thread::sleep_for(std::chrono::seconds(8));
  // Waiting for the rest of the record means waiting for the socket, not polling in a loop.
  EXPECT_LT(cpuSeconds(server.pid()) - before, 0.5);
  // Meanwhile the server serves the others.
  auto other = connectTo(server);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->sendText(postJson("served")));
  EXPECT_EQ(readDecoded(*other).Message->Body, "served");
  close(handshaking);
}

size_t countLines(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// The descriptor limit under which a process has exactly `free` numbers left: the limit bounds
// the numbers a new descriptor may take, not how many are open.
rlim_t limitLeaving(pid_t pid, int free) {
  std::vector<int> used;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    used.push_back(std::stoi(e.path().filename().string()));
  std::sort(used.begin(), used.end());
  int limit = 0;
  for (int fd : used) {
    if (fd - limit >= free) break;  // enough free numbers below this descriptor
    free -= fd - limit;
    limit = fd + 1;
  }
  return static_cast<rlim_t>(limit + free);
}

// Out of descriptors, the server leaves the connections waiting to be accepted until some of
// its own end, and does not spin on a listener that stays readable meanwhile.
TEST(ChatServer, OutOfDescriptorsItWaitsWithoutSpinningAndAcceptsAgainLater) {
  ServerProcess server;
  // Once it is listening it holds only the descriptors it keeps.
  ASSERT_TRUE(server.waitForLog("listening on"));
  // Room for three more descriptors: three connections are taken, the rest wait. Once they
  // have gone, the next client leaves two free, as the sanitizers' runtime needs them: it
  // checks memory through a pipe, and reads a failed pipe as a bad object.
  const rlim_t room = limitLeaving(server.pid(), 3);
  const rlimit limit{room, room};
  ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, &limit, nullptr), 0) << strerror(errno);
  std::vector<int> crowd;
  for (int i = 0; i < 6; ++i) crowd.push_back(rawConnection(server.port()));
  // The time is counted from the server's first failed accept.
  ASSERT_TRUE(server.waitForLog("accept failed: too many open files")) << server.log();
  const double before = cpuSeconds(server.pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_LT(cpuSeconds(server.pid()) - before, 0.3);
  // One line for the spell of failures, not one for each try.
  EXPECT_EQ(countLines(server.log(), "accept failed: too many open files"), 1u) << server.log();
  // Once the crowd has gone, a client is served again.
  for (int fd : crowd) close(fd);
  auto client = connectTo(server);
  ASSERT_TRUE(client) << server.log();
  ASSERT_TRUE(client->sendText(postJson("after"))) << server.log();
  EXPECT_EQ(readDecoded(*client).Message->Body, "after");
}

// Connections that open TCP and never send a byte.
struct SilentCrowd {
  SilentCrowd(uint16_t port, size_t size) {
    for (size_t i = 0; i < size; ++i) fds.push_back(rawConnection(port));
  }
  ~SilentCrowd() {
    for (int fd : fds) close(fd);
  }
  // How many of them the server has ended, waiting up to timeout for at least atLeast.
  size_t waitEnded(size_t atLeast, std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    size_t ended = 0;
    do {
      std::vector<pollfd> polled;
      for (int fd : fds) polled.push_back({fd, POLLIN, 0});
      poll(polled.data(), polled.size(), 0);
      ended = std::count_if(polled.begin(), polled.end(),
                            [](const pollfd& p) { return p.revents != 0; });
      if (ended >= atLeast) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return ended;
  }
  std::vector<int> fds;
};

TEST(ChatServer, SilentConnectionsNeverLockOutARealClient) {
  // Room for 64 clients and, by default, 16 connections still in their handshake.
  ServerProcess server({"--max-clients", "64"});
  signal(SIGPIPE, SIG_IGN);  // a client whose connection is dropped fails rather than dies
  SilentCrowd crowd(server.port(), 300);
  // The server keeps the newest 16 and has dropped the others, so its queue of connections
  // to accept is empty and the next one is accepted at once.
  EXPECT_EQ(crowd.waitEnded(300 - 16, std::chrono::seconds(5)), 300u - 16u);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    const auto start = std::chrono::steady_clock::now();
    auto c =
        Client::connect("127.0.0.1", server.port(), devCerts().caFile, std::chrono::seconds(1));
    ASSERT_TRUE(c.ok()) << c.error().text;
    auto head = (*c)->upgrade();
    ASSERT_TRUE(head.ok()) << head.error().text;
    EXPECT_EQ(head->rfind("HTTP/1.1 101 ", 0), 0u) << *head;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    clients.push_back(std::move(*c));
  }
  ASSERT_TRUE(clients[0]->sendText(postJson("in")));
  EXPECT_EQ(readDecoded(*clients[0]).Message->Body, "in");
  // Hundreds of dropped connections, but only a burst of lines about them.
  const size_t shed = countLines(server.log(), "dropped: the oldest unfinished connection");
  EXPECT_GT(shed, 0u);
  EXPECT_LE(shed, 20u);
}

TEST(ChatServer, ClientsNeverExceedMaxClients) {
  ServerProcess server({"--max-clients", "1", "--max-pending", "2"});
  // Both finish TLS while neither is a client yet; the first upgrade takes the one place.
  auto first = connectTo(server, false);
  auto second = connectTo(server, false);
  ASSERT_TRUE(first && second);
  auto head = first->upgrade();
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head->rfind("HTTP/1.1 101 ", 0), 0u) << *head;
  head = second->upgrade();
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head->rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << *head;
  // With the place taken, a new connection is refused at once.
  auto third = Client::connect("127.0.0.1", server.port(), devCerts().caFile);
  EXPECT_FALSE(third.ok());
  EXPECT_TRUE(server.waitForLog("refused: too many clients (1)"));
}

TEST(ChatServer, SigtermClosesEveryConnectionWithGoingAwayAndExitsZero) {
  ServerProcess server;
  auto a = connectTo(server);
  auto b = connectTo(server);
  auto mute = connectTo(server);  // never answers the close
  ASSERT_TRUE(a->sendText(R"({"type":"subscribe","count":100})"));
  ASSERT_TRUE(a->sendText(postJson("before")));
  EXPECT_EQ(readDecoded(*a).Message->Body, "before");

  const auto start = std::chrono::steady_clock::now();
  std::thread stopper([&] { EXPECT_EQ(server.stop(SIGTERM), 0); });
  for (Client* c : {a.get(), b.get()}) {
    EXPECT_EQ(readClosePayload(*c), std::string("\x03\xE9", 2));  // 1001, no reason
    ASSERT_TRUE(c->sendFrame(net::ws::kClose, std::string("\x03\xE9", 2)));
  }
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const std::string log = server.log();
  EXPECT_NE(log.find("shutting down: closing 3 connections"), std::string::npos) << log;
  EXPECT_NE(log.find("closed 1001 (going away): server shutting down ("), std::string::npos);
  EXPECT_NE(log.find("stopped"), std::string::npos);
}

TEST(ChatServer, SigintStopsItToo) {
  ServerProcess server;
  EXPECT_EQ(server.stop(SIGINT), 0);
}

TEST(ChatServer, APortInUseIsAFailureAtStart) {
  ServerProcess first;
  const auto& certs = devCerts();
  std::string cmd = std::string(TESK_CHAT_SERVER) +
                    " --listen 127.0.0.1:" + std::to_string(first.port()) + " --cert " +
                    certs.certFile + " --key " + certs.keyFile + " 2>/dev/null";
  EXPECT_EQ(runShell(cmd), 1);
  EXPECT_EQ(runShell(std::string(TESK_CHAT_SERVER) + " --cert x 2>/dev/null"), 2);
}

}  // namespace
}  // namespace servertest
