// SIGINT and SIGTERM end the real client with status 0, after a TLS close alert and with
// nothing on standard error, while its UI thread is busy: laying out a line of emoji with no
// break opportunity, taking a paste of several MiB, or held where nothing reaches it (stopped
// alone through ptrace, as a paint or a layout that never returns would hold it). Each ends
// within 2 s of the signal plus the close alert's own bound of 5 s.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "protocol/json_codec.h"
#include "tests/e2e/harness/window_test.h"
#include "tests/support/cpu_ticks.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

using guitest::kTitle;
constexpr auto kPatience = 30s;
// Two seconds for the program to end, and five for the close alert.
constexpr auto kBound = 7s;

using guitest::subscribeJson;

// The CPU time the process's initial thread, its UI thread, has used.
std::chrono::milliseconds uiThreadCpu(pid_t pid) {
  const long ticks = testsupport::cpuTicks("/proc/" + std::to_string(pid) + "/task/" +
                                           std::to_string(pid) + "/stat");
  return std::chrono::milliseconds(std::max(ticks, 0L) * 1000 / sysconf(_SC_CLK_TCK));
}

// Waits until the UI thread has been busy (at least 80% of a half-second on the CPU), so that
// the signal comes while it is held. False when it never was within the limit: the work was
// quick, and the signal then comes after it.
bool waitUiThreadBusy(pid_t pid, std::chrono::milliseconds limit = 3s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::chrono::milliseconds>> seen;
  while (std::chrono::steady_clock::now() < until) {
    seen.emplace_back(std::chrono::steady_clock::now(), uiThreadCpu(pid));
    while (seen.back().first - seen.front().first > 500ms) {
      if (seen.back().second - seen.front().second >= 400ms) return true;
      seen.pop_front();
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::string repeated(const std::string& unit, size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  return s;
}

class BusySignals : public guitest::WindowTest {
 protected:
  void start(Session session) { startWindow(std::move(session), {}, kPatience); }

  // Sends signo and checks the end: status 0 within the bound, the close alert and no
  // WebSocket close frame, only the subscribe's echo line and nothing on standard error.
  void expectEndOn(int signo) {
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(client->pid(), signo), 0);
    auto status = client->wait(kBound + 10s);
    ASSERT_TRUE(status) << "the client did not end";
    EXPECT_LT(std::chrono::steady_clock::now() - sent, kBound);
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(client->err(), "");
    EXPECT_EQ(client->out(), "sent: " + subscribeJson() + "\n");
    ServerConnection& c = server->connection(0);
    EXPECT_TRUE(c.waitClientEnd(kPatience));
    EXPECT_TRUE(c.gotCloseAlert()) << c.error();
    for (const RecordedFrame& f : c.frames()) EXPECT_NE(f.opcode, 8) << "a close frame was sent";
  }
};

TEST_F(BusySignals, ASignalWhileAHugeLineIsLaidOut) {
  // 10,000 emoji in one line, with no break opportunity: seconds of layout for the UI thread.
  const std::string body = repeated("\U0001F600", 40'000);
  for (int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signo);
    Session s;
    s.script = {waitFrames(1),
                text(R"({"type":"message","message":{"id":"1","body":")" + body + "\"}}")};
    ASSERT_NO_FATAL_FAILURE(start(std::move(s)));
    ASSERT_TRUE(server->connection(0).waitScriptDone(kPatience));
    // Held by the layout on an engine that does it in one piece; one that works in slices
    // is signalled while it lays the line out.
    waitUiThreadBusy(client->pid());
    expectEndOn(signo);
  }
}

TEST_F(BusySignals, ASignalWhileALargePasteIsTaken) {
  // 8 MiB of Latin, Cyrillic, CJK, Arabic and emoji, with spaces.
  const std::string pasted = repeated(
      "plain \u0436\u0438\u0437\u043d\u044c \u6f22\u5b57 \u0639\u0631\u0628\u064a "
      "\U0001F600\U0001F1EB\U0001F1F7 ",
      8 << 20);
  for (int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signo);
    Session s;
    s.script = {waitFrames(1)};
    ASSERT_NO_FATAL_FAILURE(start(std::move(s)));
    ASSERT_TRUE(guitest::setSelection(xvfb.display(), "clipboard", pasted));
    ASSERT_EQ(xdo("key Tab"), 0);
    ASSERT_EQ(xdo("key ctrl+v"), 0);
    // Held by the paste on today's entry; an entry that takes it at once is signalled
    // after it.
    waitUiThreadBusy(client->pid());
    expectEndOn(signo);
  }
}

TEST_F(BusySignals, ASignalWhileTheUiThreadIsHeld) {
  for (int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signo);
    Session s;
    s.script = {waitFrames(1)};
    ASSERT_NO_FATAL_FAILURE(start(std::move(s)));
    // The UI thread is the process's initial thread: its id is the process's. Only it stops;
    // a signal then goes to one of the threads that run.
    const pid_t ui = client->pid();
    if (ptrace(PTRACE_SEIZE, ui, nullptr, nullptr) != 0) {
      GTEST_SKIP() << "this machine does not let a test trace its child: " << std::strerror(errno);
    }
    ASSERT_EQ(ptrace(PTRACE_INTERRUPT, ui, nullptr, nullptr), 0) << std::strerror(errno);
    int status = 0;
    ASSERT_EQ(waitpid(ui, &status, __WALL), ui);
    ASSERT_TRUE(WIFSTOPPED(status));
    expectEndOn(signo);
  }
}

}  // namespace
