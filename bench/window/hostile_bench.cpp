// The real program and one hostile message (hostile_lines.h) in a real window under Xvfb:
// the scripted server sends one chat message whose body is a single line of a kind and size,
// and for each cell of contents x sizes this reports
//
//   drawn    from the server's last byte written to the window's last change on the screen
//            once the UI thread is idle (the line's last row drawn at the end of the view), s
//   RSS+     resident memory once drawn, beyond that at start and the line's own bytes, MiB
//   TERM     from SIGTERM, sent 50 ms after the message arrived (in the middle of laying the
//            line out), to the process's end, in s, and its exit status
//
//   window_hostile_bench [CLIENT...]   default: this build's tesk-chat; an older build's
//                                      binary beside it to compare.
//   HOSTILE_KINDS=ascii,emoji,...  HOSTILE_SIZES=10000,100000,...  (defaults: the whole
//   table: every kind at 10 KB, 100 KB, 1 MB and 10 MB, ASCII and CJK at 30 MB too);
//   HOSTILE_LIMIT=60 the seconds a cell may take to be drawn before it counts as frozen.
//
// The frames while paging and the UI thread's slices are measured in process by
// window_hostile_probe.

#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/window/hostile_lines.h"
#include "bench/window/real_window.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace std::chrono_literals;
using windowbench::Clock;
using windowbench::seconds;

std::string jsonEscaped(const std::string& body) {
  std::string out;
  out.reserve(body.size() + 16);
  for (char ch : body) {
    switch (ch) {
      case '\f':
        out += "\\f";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

std::string messageFrame(const std::string& body) {
  return testsupport::frameBytes(
      {.payload =
           R"({"type":"message","message":{"id":"1","time":"2024-05-01T12:30:45Z","body":")" +
           jsonEscaped(body) + R"("}})"});
}

struct Figures {
  bool started = false;
  double drawn = -1;  // -1: not drawn within the limit
  double rssBeyond = 0;
  double term = -1;
  int status = -1;
};

// The client in a window, the message sent; with terminate, SIGTERM 50 ms after it arrived.
Figures runOnce(const std::string& client, const std::string& frame, size_t lineBytes,
                bool terminate, std::chrono::seconds limit) {
  using namespace testsupport;
  Figures f;
  windowbench::RealRun run(client, {.script = {waitFrames(1)}}, 500ms);
  if (!run.ok()) return f;
  f.started = true;
  const double rss0 = run.child().residentMiB();
  ServerConnection& c = run.server().connection(0);
  c.send({raw(frame)});
  if (!c.waitScriptDone(120s)) return f;
  const Clock::time_point arrival = Clock::now();
  if (terminate) {
    std::this_thread::sleep_for(50ms);
    const Clock::time_point t0 = Clock::now();
    f.status = run.child().stop();
    f.term = seconds(Clock::now() - t0);
    return f;
  }
  // Drawn once the screen is still and the UI thread idle: while a line is wrapped in slices
  // its rows not reached yet are blank, and the screen may stay still for a while.
  bool settled = false;
  for (const Clock::time_point until = arrival + limit; Clock::now() < until;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (!run.watch().waitStill(500ms, left)) break;
    if (Clock::now() - run.watch().uiLastRan() >= 500ms) {
      settled = true;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  if (settled && run.watch().lastChange() > arrival) {
    f.drawn = seconds(run.watch().lastChange() - arrival);
    f.rssBeyond = run.child().residentMiB() - rss0 - static_cast<double>(lineBytes) / (1 << 20);
  }
  run.child().stop();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> clients =
      windowbench::startBenchmark(argc, argv, TESK_CHAT_BINARY);
  if (clients.empty()) return 1;
  std::string allKinds;
  for (std::string_view k : windowbench::hostileKinds()) allKinds += std::string(k) + ",";
  const std::vector<std::string> kinds = windowbench::envList("HOSTILE_KINDS", allKinds);
  const std::vector<std::string> sizes =
      windowbench::envList("HOSTILE_SIZES", "10000,100000,1000000,10000000,30000000");
  const auto limit = std::chrono::seconds(windowbench::envCount("HOSTILE_LIMIT", 60));
  std::printf("nproc %u; one message a cell, one run each; drawn and TERM in s, RSS+ in MiB\n",
              std::thread::hardware_concurrency());
  std::printf("%-10s %10s %-40s %8s %8s %8s %6s\n", "kind", "bytes", "client", "drawn", "RSS+",
              "TERM", "status");
  for (const std::string& kind : kinds) {
    for (const std::string& sizeText : sizes) {
      const size_t bytes = std::strtoull(sizeText.c_str(), nullptr, 10);
      // 30 MB is a size for plain text only.
      if (bytes > 10'000'000 && kind != "ascii" && kind != "cjk") continue;
      const std::string line = windowbench::hostileLine(kind, bytes);
      const std::string frame = messageFrame(line);
      for (const std::string& client : clients) {
        const Figures drawn = runOnce(client, frame, line.size(), false, limit);
        const Figures term = runOnce(client, frame, line.size(), true, limit);
        char drawnText[32];
        if (drawn.drawn < 0) {
          std::snprintf(drawnText, sizeof drawnText, ">%llds",
                        static_cast<long long>(limit.count()));
        } else {
          std::snprintf(drawnText, sizeof drawnText, "%.3f", drawn.drawn);
        }
        std::printf("%-10s %10zu %-40s %8s %8.1f %8.3f %6d\n", kind.c_str(), bytes, client.c_str(),
                    drawnText, drawn.rssBeyond, term.term, term.status);
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
