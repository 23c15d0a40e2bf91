// The real program catching up with a stream: the scripted server sends 200,000 chat messages
// with bodies of 80 bytes (ASCII, or mixed-script words), then a close frame, to the client
// in a real window under Xvfb. For each run it reports
//
//   stream   from the first message sent to the client's answer to the close frame
//   catch-up from that answer to the last change of the window on the screen (the reader's
//            last line drawn), and to the last time the UI thread ran
//   CPU      of the whole process and of its UI thread, from the window settled at start to
//            the window still after the stream (and the whole run, start-up included)
//   memory   resident size at start and after the stream, and the peak
//
//   window_catchup_bench [CLIENT...]   default: this build's tesk-chat; give an older build's
//                                      binary beside it to compare (same port, 8443).
//   CATCHUP_REPS=3 sets the runs per client and workload; CATCHUP_WORKLOADS=ascii,mixed;
//   CATCHUP_SCREEN=FILE keeps the last run's final screen; CATCHUP_MESSAGES=200000 the stream's
//   length.

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/window/chat_stream.h"
#include "bench/window/log_lines.h"
#include "bench/window/real_window.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace std::chrono_literals;
using windowbench::Clock;
using windowbench::seconds;

struct Figures {
  bool ok = false;
  double visible = 0;   // from the start of the process to its first pixels on the screen
  double stream = 0;    // first message to the close answer
  double catchUp = 0;   // close answer to the window's last change
  double uiIdle = 0;    // close answer to the UI thread's last run
  double cpu = 0;       // whole process, the stream
  double uiCpu = 0;     // UI thread, the stream
  double cpuTotal = 0;  // whole process, start-up included
  double rssStart = 0, rssAfter = 0, peak = 0;
};

Figures runOnce(const std::string& client, const std::vector<std::string>& frames) {
  using namespace testsupport;
  Figures f;
  windowbench::RealRun run(client, {.script = {waitFrames(1)}}, 500ms);
  if (!run.ok()) return f;
  f.visible = seconds(run.watch().firstChange() - run.child().started());
  f.rssStart = run.child().residentMiB();
  const double cpu0 = run.child().cpuSeconds(), ui0 = run.child().uiThreadSeconds();

  ServerConnection& c = run.server().connection(0);
  const auto sent = Clock::now();
  c.send(windowbench::streamThenClose(frames));
  if (!c.waitFrames(2, 120s)) {
    std::fprintf(stderr, "%s: no close answer\n", client.c_str());
    return f;
  }
  const auto answered = Clock::now();
  if (!run.watch().waitStill(2s, 120s)) {
    std::fprintf(stderr, "%s: the window never stopped changing\n", client.c_str());
    return f;
  }
  f.stream = seconds(answered - sent);
  f.catchUp = seconds(run.watch().lastChange() - answered);
  f.uiIdle = seconds(run.watch().uiLastRan() - answered);
  // The two seconds of stillness cost the process nothing worth counting (see the idle
  // benchmark), so the CPU time is read after them.
  f.cpu = run.child().cpuSeconds() - cpu0;
  f.uiCpu = run.child().uiThreadSeconds() - ui0;
  f.cpuTotal = run.child().cpuSeconds();
  f.rssAfter = run.child().residentMiB();
  f.peak = run.child().peakMiB();
  // CATCHUP_SCREEN=FILE keeps the screen as it stands at the end (an XWD image), to look at.
  if (const char* keep = std::getenv("CATCHUP_SCREEN")) {
    if (std::FILE* out = std::fopen(keep, "wb")) {
      std::fwrite(run.xvfb().screen(), 1, run.xvfb().screenBytes(), out);
      std::fclose(out);
    }
  }
  f.ok = windowbench::stoppedCleanly(run, client);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> clients =
      windowbench::startBenchmark(argc, argv, TESK_CHAT_BINARY);
  if (clients.empty()) return 1;
  const int reps = static_cast<int>(windowbench::envCount("CATCHUP_REPS", 3));
  const size_t messages = windowbench::envCount("CATCHUP_MESSAGES", 200000);
  const std::vector<std::string> workloads =
      windowbench::envList("CATCHUP_WORKLOADS", "ascii,mixed");

  std::printf(
      "nproc %u; %zu messages with 80-byte bodies (a log of %.1f MiB); median of %d runs "
      "(the clients taking turns); times in s, memory in MiB\n",
      std::thread::hardware_concurrency(), messages,
      static_cast<double>(messages * windowbench::kStreamLineBytes) / (1 << 20), reps);
  std::printf("%-8s %-40s %7s %7s %8s %8s %7s %7s %9s %8s %8s %7s\n", "workload", "client",
              "visible", "stream", "catch-up", "UI idle", "CPU", "UI CPU", "CPU total", "RSS start",
              "RSS end", "peak");
  for (bool mixed : {false, true}) {
    const char* name = mixed ? "mixed" : "ascii";
    if (std::find(workloads.begin(), workloads.end(), name) == workloads.end()) continue;
    const std::vector<std::string> frames = windowbench::streamFrames(mixed, messages);
    const std::vector<std::vector<Figures>> runs = windowbench::takeTurns(
        clients, reps, [&](const std::string& client, int) { return runOnce(client, frames); });
    for (size_t k = 0; k < clients.size(); ++k) {
      auto m = [&](double Figures::*field) { return windowbench::medianOf(runs[k], field); };
      std::printf(
          "%-8s %-40s %7.3f %7.3f %8.3f %8.3f %7.2f %7.2f %9.2f %8.1f %8.1f %7.1f  (%zu runs)\n",
          name, clients[k].c_str(), m(&Figures::visible), m(&Figures::stream), m(&Figures::catchUp),
          m(&Figures::uiIdle), m(&Figures::cpu), m(&Figures::uiCpu), m(&Figures::cpuTotal),
          m(&Figures::rssStart), m(&Figures::rssAfter), m(&Figures::peak), runs[k].size());
      // Every run, for the spread.
      for (const Figures& f : runs[k]) {
        std::printf("    run: stream %.3f catch-up %.3f UI idle %.3f CPU %.2f UI CPU %.2f\n",
                    f.stream, f.catchUp, f.uiIdle, f.cpu, f.uiCpu);
      }
      std::fflush(stdout);
    }
  }
  return 0;
}
