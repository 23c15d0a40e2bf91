// The real program's start and its idle cost, in a real window under Xvfb against the
// scripted server:
//
//   visible   from the start of the process to its window's first pixels on the screen
//             (the connection is opened before the window is shown, so it is included)
//   settled   to the last change of the screen before anything arrives
//   RSS start resident memory once the window has settled
//   idle CPU  of the whole process over 10 s with the window open, 1000 lines in the log,
//             and nothing happening
//
//   window_idle_bench [CLIENT...]   default: this build's tesk-chat; an older build's binary
//                                   may be given beside it (same port, 8443).
//   IDLE_STARTS=5 sets the start-ups per client.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/window/real_window.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace std::chrono_literals;
using windowbench::Clock;
using windowbench::median;
using windowbench::seconds;

struct Start {
  bool ok = false;
  double visible = 0, settled = 0, rss = 0, idleCpu = -1, idleUiCpu = -1;
};

std::string lineFrame(size_t i) {
  return testsupport::frameBytes(
      {.payload = R"({"type":"message","message":{"id":")" + std::to_string(i) +
                  R"(","time":"2024-05-01T12:30:45.123456789+02:00","body":"line )" +
                  std::to_string(i) + R"( of the log"}})"});
}

Start startOnce(const std::string& client, bool idle) {
  using namespace testsupport;
  Start s;
  windowbench::RealRun run(client, {.script = {waitFrames(1)}}, 1s);
  if (!run.ok()) return s;
  s.visible = seconds(run.watch().firstChange() - run.child().started());
  s.settled = seconds(run.watch().lastChange() - run.child().started());
  s.rss = run.child().residentMiB();
  if (idle) {
    run.server().connection(0).send({generate(1000, lineFrame)});
    if (!run.watch().waitStill(1s, 20s)) return s;
    const double cpu0 = run.child().cpuSeconds(), ui0 = run.child().uiThreadSeconds();
    std::this_thread::sleep_for(10s);
    s.idleCpu = run.child().cpuSeconds() - cpu0;
    s.idleUiCpu = run.child().uiThreadSeconds() - ui0;
  }
  s.ok = windowbench::stoppedCleanly(run, client);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> clients =
      windowbench::startBenchmark(argc, argv, TESK_CHAT_BINARY);
  if (clients.empty()) return 1;
  const int starts = static_cast<int>(windowbench::envCount("IDLE_STARTS", 5));

  std::printf(
      "nproc %u; median of %d start-ups (the clients taking turns), the last with 10 s "
      "idle; times in s, memory in MiB\n",
      std::thread::hardware_concurrency(), starts);
  const std::vector<std::vector<Start>> runs = windowbench::takeTurns(
      clients, starts,
      [&](const std::string& client, int round) { return startOnce(client, round == starts - 1); });
  std::printf("%-40s %8s %8s %9s %13s %13s\n", "client", "visible", "settled", "RSS start",
              "idle CPU/10s", "of it UI");
  for (size_t k = 0; k < clients.size(); ++k) {
    std::vector<double> visible, settled, rss;
    double idle = -1, idleUi = -1;
    for (const Start& s : runs[k]) {
      visible.push_back(s.visible);
      settled.push_back(s.settled);
      rss.push_back(s.rss);
      if (s.idleCpu >= 0) {
        idle = s.idleCpu;
        idleUi = s.idleUiCpu;
      }
    }
    std::printf("%-40s %8.3f %8.3f %9.1f %13.4f %13.4f  (%zu runs; visible from %.3f to %.3f)\n",
                clients[k].c_str(), median(visible), median(settled), median(rss), idle, idleUi,
                runs[k].size(),
                visible.empty() ? 0 : *std::min_element(visible.begin(), visible.end()),
                visible.empty() ? 0 : *std::max_element(visible.begin(), visible.end()));
    std::printf("  targets: idle CPU < 0.05 s in 10 s: %s; RSS at start <= 60 MiB: %s\n",
                idle >= 0 && idle < 0.05 ? "met" : "missed", median(rss) <= 60 ? "met" : "missed");
  }
  return 0;
}
