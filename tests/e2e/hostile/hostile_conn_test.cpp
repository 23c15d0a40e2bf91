// Hostile servers against the real connection and reader task, over TLS from the scripted
// server: a frame that declares 2^62 bytes and trickles them, a decompression bomb, a flood
// of pings, a close reason that is not UTF-8, and JSON nested far too deep. Each must end
// in the line the reader owes, or keep reading, without a crash and without the memory
// growing past what actually arrived.

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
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

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr const char* kEofLine =
    "read error: websocket: close 1006 (abnormal closure): unexpected EOF\n";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Resident bytes that one byte of the program's own memory costs: the sanitizers keep shadow
// memory beside it (ThreadSanitizer about four bytes a byte) and AddressSanitizer red zones.
#if defined(__SANITIZE_THREAD__)
constexpr uint64_t kResidentPerByte = 5;
#elif defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kResidentPerByte = 2;
#else
constexpr uint64_t kResidentPerByte = 1;
#endif

// A line of /proc/self/status, in bytes ("VmRSS", "VmHWM").
uint64_t statusBytes(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string word;
  while (in >> word) {
    if (word == key + ":") {
      uint64_t kb = 0;
      in >> kb;
      return kb * 1024;
    }
  }
  return 0;
}

// Measures how far the resident size rises above where it stood when made.
class PeakMemory {
 public:
  PeakMemory() {
    // Writing 5 resets this process's peak resident size to the current one.
    std::ofstream("/proc/self/clear_refs") << "5";
    base_ = statusBytes("VmRSS");
  }
  uint64_t rise() const {
    const uint64_t peak = statusBytes("VmHWM");
    return peak > base_ ? peak - base_ : 0;
  }

 private:
  uint64_t base_ = 0;
};

// Waits until the connection's socket holds nothing unread.
bool waitDrained(chat::Conn& conn, std::chrono::milliseconds limit) {
  const int fd = conn.transport().socket().fd();
  for (const auto until = std::chrono::steady_clock::now() + limit;;) {
    int waiting = -1;
    if (ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
}

class HostileServer : public ::testing::Test {
 protected:
  void SetUp() override { trustTestCa(); }

  static std::unique_ptr<chat::Conn> connect(ScriptedServer& server) {
    auto conn =
        chat::openConnection({"localhost", server.port(), "/chat/ws"}, net::deadlineIn(10s));
    EXPECT_TRUE(conn.ok()) << conn.error().text;
    if (!conn) return nullptr;
    auto failure = chat::trySendMessage(**conn, protocol::subscribeRequest());
    EXPECT_FALSE(failure) << failure->error.text;
    return std::move(*conn);
  }

  static Pieces readToEnd(chat::Conn& conn) {
    Pieces pieces;
    chat::runReader(conn, [&](std::string_view p) { pieces.emplace_back(p); });
    return pieces;
  }

  // Makes the connection's frame reader now, with a message size limit of the test's size in
  // place of the one worked out from the machine's memory.
  static void limitMessages(chat::Conn& conn, uint64_t bytes) {
    conn.messageReader().setMessageLimit(bytes);
  }

  static std::string post(chat::Conn& conn) {
    protocol::jsonMessage req;
    req.Type = "post";
    req.Message.emplace().Body = "after the end";
    auto failure = chat::trySendMessage(conn, req);
    return failure ? failure->error.text : "";
  }
};

std::string envelope(const std::string& body, const std::string& extra = "") {
  return R"({"type":"message","message":{"id":"1","body":")" + body + R"("})" + extra + "}";
}

TEST_F(HostileServer, AFrameDeclaring2To62BytesIsReadAsTheyTrickleIn) {
  Session session;
  session.script = {waitFrames(1), raw(frameBytes({.declaredLength = uint64_t{1} << 62}))};
  // A trickle of small writes, then 16 MiB in bulk: far less than the header promises.
  for (int i = 1; i <= 40; ++i) {
    session.script.push_back(raw(std::string(static_cast<size_t>(i), 't')));
    session.script.push_back(wait(2ms));
  }
  session.script.push_back(generate(256, [](size_t) { return std::string(64 * 1024, 'b'); }));
  ScriptedServer server(session);
  auto conn = connect(server);
  ASSERT_TRUE(conn);
  PeakMemory memory;
  BackgroundReader reader(*conn);

  ServerConnection& c = server.connection(0);
  ASSERT_TRUE(c.waitTaken(30s));
  // Looked at once the reader has read every byte sent: nothing waits in its socket.
  ASSERT_TRUE(waitDrained(*conn, 30s)) << "the reader stopped reading";
  EXPECT_EQ(reader.pieces(), Pieces{}) << "the reader gave up on a frame it could still read";
  // The message holds what arrived, in storage that at most doubles past it.
  EXPECT_LT(memory.rise(), 128 * kMiB * kResidentPerByte);

  c.send({closeAlert()});
  EXPECT_TRUE(reader.waitEnd(30s)) << "the reader is still reading";
  EXPECT_EQ(reader.pieces(), Pieces{kEofLine});
  EXPECT_EQ(c.frameCount(), 1u);  // nothing but the subscribe request went out
}

// 1 MiB of zeros as one self-contained stretch of DEFLATE (about 1 KiB), ending in a full
// flush: stretches laid end to end inflate to 1 MiB each.
std::string zerosMiB() {
  static const std::string stretch = [] {
    const std::string zeros(kMiB, '\0');
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, zeros.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FULL_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
  }();
  return stretch;
}

// Stretch i of a compressed message of n MiB of zeros: the last one without the flush
// marker 00 00 FF FF, which the sender leaves off and the reader puts back.
std::string bombPart(size_t i, size_t n) {
  const std::string& stretch = zerosMiB();
  return i + 1 < n ? stretch : stretch.substr(0, stretch.size() - 4);
}

// A compressed text message of n MiB of zeros in one frame.
std::vector<Step> bombFrame(size_t n) {
  return {raw(frameBytes({.rsv1 = true, .declaredLength = n * zerosMiB().size() - 4})),
          generate(n, [n](size_t i) { return bombPart(i, n); })};
}

TEST_F(HostileServer, ADecompressionBombStopsAtTheSizeLimit) {
  constexpr size_t kStretches = 4096;  // 4 GiB inflated from about 4 MiB on the wire
  constexpr uint64_t kLimit = 64 * kMiB;
  const std::string stretch = zerosMiB();
  ASSERT_LT(stretch.size(), 2048u);
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"one frame", bombFrame(kStretches)},
      {"a frame per stretch",
       {generate(kStretches,
                 [&](size_t i) {
                   return frameBytes({.fin = i + 1 == kStretches,
                                      .rsv1 = i == 0,
                                      .opcode = static_cast<uint8_t>(i == 0 ? 1 : 0),
                                      .payload = bombPart(i, kStretches)});
                 })}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Session session;
    session.answer = HandshakeAnswer::deflate();
    session.script = {waitFrames(1)};
    session.script.insert(session.script.end(), k.steps.begin(), k.steps.end());
    ScriptedServer server(session);
    auto conn = connect(server);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->compression());
    limitMessages(*conn, kLimit);
    PeakMemory memory;
    EXPECT_EQ(readToEnd(*conn), Pieces{"read error: websocket: read limit exceeded\n"});
    EXPECT_LT(memory.rise(), 4 * kLimit * kResidentPerByte);
    EXPECT_EQ(server.connection(0).frameCount(), 1u);  // nothing said to the server
  }
}

// Without a size limit of the test's own: a client whose address space is limited to 2 GiB
// gets a bomb that inflates to just under half of that. Holding the message, its raw copy for
// the log and the log itself would not fit, so the default limit has to stop it first. (The
// sanitizers' shadow memory does not fit under such a limit: release build only.)
TEST_F(HostileServer, TheDefaultSizeLimitLeavesRoomToShowWhatItLetsThrough) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit leaves no room for the sanitizers";
  constexpr uint64_t kAddressSpace = uint64_t{2} << 30;
  constexpr size_t kStretches = 1000;  // 1000 MiB of zeros, not JSON, so shown raw
  Session session;
  session.answer = HandshakeAnswer::deflate();
  session.script = {waitFrames(1)};
  for (Step& step : bombFrame(kStretches)) session.script.push_back(std::move(step));
  session.script.push_back(waitClientEnd());
  ScriptedServer server(session);

  char out[] = "/tmp/hostile-child-XXXXXX";
  const int fd = mkstemp(out);
  ASSERT_GE(fd, 0);
  const std::string port = std::to_string(server.port());
  const std::string limit = std::to_string(kAddressSpace);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, STDOUT_FILENO);
    execl(MEMORY_BOUND_CHILD, MEMORY_BOUND_CHILD, port.c_str(), limit.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::ifstream in(out);
  const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::close(fd);
  ::unlink(out);
  ASSERT_TRUE(WIFEXITED(status)) << "the client died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(printed.ends_with("read error: websocket: read limit exceeded\n")) << printed;
}

TEST_F(HostileServer, AFloodOfPingsIsAnsweredPingByPing) {
  // Ten million in the release build; each pong is a TLS write of its own, which the
  // sanitizers slow down tenfold, so they get fewer.
  const size_t pings = kSanitized ? 500'000 : 10'000'000;
  constexpr size_t kKept = 1000;
  auto payload = [](size_t i) {
    return std::string{static_cast<char>(i >> 8), static_cast<char>(i)};
  };
  Session session;
  session.keepFrames = 1 + kKept;
  session.script = {
      waitFrames(1),
      generate(pings, [&](size_t i) { return "\x89\x02" + payload(i); }),
      text(envelope("after the pings")),
      closeFrame(1000, "done"),
  };
  ScriptedServer server(session);
  auto conn = connect(server);
  ASSERT_TRUE(conn);
  PeakMemory memory;
  EXPECT_EQ(readToEnd(*conn), (Pieces{"[no-time] 1: after the pings\n",
                                      "read error: websocket: close 1000 (normal): done\n"}));
  ServerConnection& c = server.connection(0);
  // Every ping got its pong, and then the close its answer.
  ASSERT_TRUE(c.waitFrames(1 + pings + 1, 60s)) << c.frameCount();
  EXPECT_EQ(c.frameCount(), 1 + pings + 1);
  auto frames = c.frames();
  ASSERT_EQ(frames.size(), 1 + kKept);
  for (size_t i = 0; i < kKept; ++i) {
    ASSERT_EQ(frames[1 + i].opcode, 10);
    ASSERT_EQ(frames[1 + i].payload, payload(i));
  }
  // AddressSanitizer holds freed memory back in quarantine, so there the resident size
  // grows with every allocation made, freed or not.
  if (!kSanitized) {
    EXPECT_LT(memory.rise(), 64 * kMiB);
  }
}

// The largest close payload a control frame can carry: code 1000 and 123 bytes of reason.
TEST_F(HostileServer, ACloseReasonOfInvalidUtf8IsRefusedWith1002) {
  const std::string valid122(122, 'r');
  struct Case {
    const char* name;
    std::string reason;
    std::string line;
  };
  const std::string refused = "read error: websocket: invalid utf8 payload in close frame\n";
  const Case cases[] = {
      {"0xFF bytes", std::string(123, '\xFF'), refused},
      {"a lead byte cut off at the end", valid122 + "\xE2", refused},
      {"an overlong slash", std::string(121, 'r') + "\xC0\xAF", refused},
      {"a surrogate", std::string(120, 'r') + "\xED\xA0\x80", refused},
      {"past U+10FFFF", std::string(119, 'r') + "\xF4\x90\x80\x80", refused},
      {"valid to the last byte", std::string(120, 'r') + "\xE2\x82\xAC",
       "read error: websocket: close 1000 (normal): " + std::string(120, 'r') + "\xE2\x82\xAC\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(k.reason.size(), 123u);
    Session session;
    session.script = {waitFrames(1), closeFrame(1000, k.reason), waitFrames(2)};
    ScriptedServer server(session);
    auto conn = connect(server);
    ASSERT_TRUE(conn);
    EXPECT_EQ(readToEnd(*conn), Pieces{k.line});
    ServerConnection& c = server.connection(0);
    ASSERT_TRUE(c.waitFrames(2));
    auto frames = c.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].opcode, 8);
    EXPECT_EQ(frames[1].payload,
              k.line == refused ? std::string("\x03\xEA") + "invalid utf8 payload in close frame"
                                : std::string("\x03\xE8"));
    EXPECT_EQ(post(*conn), "websocket: close sent");
  }
}

// n arrays, one inside the other.
std::string arrays(size_t n) { return std::string(n, '[') + std::string(n, ']'); }

// n objects, one inside the other under the key "a".
std::string objects(size_t n) {
  std::string s;
  for (size_t i = 1; i < n; ++i) s += R"({"a":)";
  return s + "{}" + std::string(n - 1, '}');
}

TEST_F(HostileServer, DeepJsonOnTheReadersThread) {
  // The envelope is the first level, so a member holding n arrays reaches level n + 1.
  struct Case {
    const char* name;
    std::string payload;
    bool decodes;
  };
  const Case cases[] = {
      {"10000 levels of arrays", envelope("deep", R"(,"x":)" + arrays(9999)), true},
      {"10000 levels of objects", envelope("deep", R"(,"x":)" + objects(9999)), true},
      {"10000 levels inside the record",
       R"({"type":"message","message":{"id":"1","body":"deep","y":)" + arrays(9998) + "}}", true},
      {"10001 levels of arrays", envelope("deep", R"(,"x":)" + arrays(10000)), false},
      {"10001 levels of objects", envelope("deep", R"(,"x":)" + objects(10000)), false},
      {"a million levels in a skipped member", envelope("deep", R"(,"x":)" + arrays(1'000'000)),
       false},
      {"a million open arrays and no end",
       envelope("deep", R"(,"x":)" + std::string(1'000'000, '[')), false},
  };
  Session session;
  session.script = {waitFrames(1)};
  for (const Case& k : cases) session.script.push_back(text(k.payload));
  session.script.push_back(closeFrame(1000));
  ScriptedServer server(session);
  auto conn = connect(server);
  ASSERT_TRUE(conn);
  BackgroundReader reader(*conn);
  EXPECT_TRUE(reader.waitEnd(30s)) << "the reader is still reading";
  Pieces pieces = reader.pieces();
  ASSERT_EQ(pieces.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // A message that does not decode is shown raw, byte for byte.
    EXPECT_TRUE(pieces[i] == (cases[i].decodes ? "[no-time] 1: deep\n" : cases[i].payload + "\n"));
  }
  EXPECT_EQ(pieces.back(), "read error: websocket: close 1000 (normal)\n");
}

}  // namespace
