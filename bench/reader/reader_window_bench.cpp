// The whole program in a real window under Xvfb, beside the raw TLS reader, on a long stream:
// the scripted server sends 2,000,000 chat messages with 80-byte bodies (ASCII, or mixed-script
// words), then a close frame. The real client and the raw reader take the same road (the port
// forward of the window benchmarks, then loopback TLS), one run each a round, the clients
// taking turns. For each it reports the medians of
//
//   stream    from the first message sent to the answer to the close frame, and its ratio to
//             the raw reader's median
//   UI CPU    the UI thread's CPU time over the stream and the catch-up after it, and its
//             ratio to the reader thread's (the process's time less the UI thread's and that
//             of every other thread still alive at the end: the reader thread ends after its
//             last line, so it cannot be read by itself)
//   still     from the close answer to the last change of the window on the screen
//   RSS       resident memory at start and after the stream, and what the stream added
//             against the log's bytes
//
//   reader_window_bench [CLIENT...]   default: this build's tesk-chat; give an older build's
//                                     binary beside it to compare.
//   READER_WINDOW_REPS=5 runs per client and workload; READER_WINDOW_MESSAGES=2000000;
//   READER_WINDOW_WORKLOADS=ascii,mixed.

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/reader/raw_tls_reader.h"
#include "bench/window/chat_stream.h"
#include "bench/window/real_window.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace std::chrono_literals;
using windowbench::Clock;
using windowbench::median;
using windowbench::seconds;

struct Workload {
  std::vector<std::string> frames;
  uint64_t logBytes = 0;
};

Workload makeWorkload(bool mixed, size_t messages) {
  return {windowbench::streamFrames(mixed, messages), messages * windowbench::kStreamLineBytes};
}

// CPU time in seconds of each live thread of pid.
std::map<long, double> threadSeconds(pid_t pid) {
  std::map<long, double> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name + "/schedstat");
    unsigned long long ns = 0;
    if (in >> ns) out[std::atol(e->d_name)] = static_cast<double>(ns) / 1e9;
  }
  closedir(d);
  return out;
}

struct Figures {
  bool ok = false;
  double stream = 0;   // first message sent to the close answer
  double still = 0;    // close answer to the window's last change
  double uiCpu = 0;    // UI thread, stream and catch-up
  double readCpu = 0;  // reader thread, the same span
  double cpu = 0;      // whole process, the same span
  double rssStart = 0, rssAfter = 0;
};

// The session every client gets: the stream starts once the subscribe request is in.
testsupport::Session waitingSession() { return {.script = {testsupport::waitFrames(1)}}; }

// Sends the stream and its close frame, and waits for the close answer; the time between,
// or -1 when no answer came.
double streamTo(testsupport::ServerConnection& c, const Workload& w, Clock::time_point& answered) {
  const auto sent = Clock::now();
  c.send(windowbench::streamThenClose(w.frames));
  if (!c.waitFrames(2, 300s)) return -1;
  answered = Clock::now();
  return seconds(answered - sent);
}

Figures runWindow(const std::string& client, const Workload& w) {
  Figures f;
  windowbench::RealRun run(client, waitingSession(), 500ms);
  if (!run.ok()) return f;
  f.rssStart = run.child().residentMiB();
  const double cpu0 = run.child().cpuSeconds();
  const std::map<long, double> threads0 = threadSeconds(run.child().pid());
  testsupport::ServerConnection& c = run.server().connection(0);
  if (!c.waitFrames(1, 20s)) {
    std::fprintf(stderr, "%s: no subscribe request\n", client.c_str());
    return f;
  }
  Clock::time_point answered;
  f.stream = streamTo(c, w, answered);
  if (f.stream < 0) {
    std::fprintf(stderr, "%s: no close answer\n", client.c_str());
    return f;
  }
  if (!run.watch().waitStill(1s, 120s)) {
    std::fprintf(stderr, "%s: the window never stopped changing\n", client.c_str());
    return f;
  }
  f.still = std::max(0.0, seconds(run.watch().lastChange() - answered));
  f.cpu = run.child().cpuSeconds() - cpu0;
  const std::map<long, double> threads1 = threadSeconds(run.child().pid());
  double others = 0;
  for (const auto& [tid, s] : threads1) {
    const auto before = threads0.find(tid);
    const double used = s - (before != threads0.end() ? before->second : 0);
    if (tid == run.child().pid()) {
      f.uiCpu = used;
    } else {
      others += used;
    }
  }
  f.readCpu = f.cpu - f.uiCpu - others;
  f.rssAfter = run.child().residentMiB();
  f.ok = windowbench::stoppedCleanly(run, client);
  return f;
}

Figures runRaw(const Workload& w) {
  Figures f;
  testsupport::ScriptedServer server(waitingSession());
  windowbench::PortForward forward(guitest::kChatPort, server.port());
  readerbench::RawStats stats;
  std::thread reader([&stats] { stats = readerbench::rawTlsRead(guitest::kChatPort); });
  testsupport::ServerConnection& c = server.connection(0);
  Clock::time_point answered;
  if (c.waitFrames(1, 20s)) f.stream = streamTo(c, w, answered);
  reader.join();
  f.ok = f.stream > 0 && stats.error.empty() && stats.messages == w.frames.size();
  if (!f.ok) {
    std::fprintf(stderr, "raw reader: %s (%llu messages)\n", stats.error.c_str(),
                 static_cast<unsigned long long>(stats.messages));
  }
  return f;
}

double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = -1;
  in >> one;
  return one;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> clients =
      windowbench::startBenchmark(argc, argv, TESK_CHAT_BINARY);
  if (clients.empty()) return 1;
  const int reps = static_cast<int>(windowbench::envCount("READER_WINDOW_REPS", 5));
  const size_t messages = windowbench::envCount("READER_WINDOW_MESSAGES", 2000000);
  const std::vector<std::string> workloads =
      windowbench::envList("READER_WINDOW_WORKLOADS", "ascii,mixed");

  std::printf(
      "nproc %u, load %.1f at start; %zu messages with 80-byte bodies; median of %d runs (the "
      "clients and the raw reader taking turns); times in s, memory in MiB\n",
      std::thread::hardware_concurrency(), loadAverage(), messages, reps);
  std::printf("%-6s %-44s %7s %6s %7s %7s %7s %6s %7s %7s %7s %6s\n", "work", "client", "stream",
              "x raw", "still", "UI CPU", "rd CPU", "UI/rd", "CPU", "RSS0", "RSS", "+/log");
  for (bool mixed : {false, true}) {
    const char* name = mixed ? "mixed" : "ascii";
    if (std::find(workloads.begin(), workloads.end(), name) == workloads.end()) continue;
    const Workload w = makeWorkload(mixed, messages);
    const double logMiB = static_cast<double>(w.logBytes) / (1 << 20);
    std::vector<std::vector<Figures>> runs(clients.size());
    std::vector<double> raw;
    for (int r = 0; r < reps; ++r) {
      for (size_t k = 0; k < clients.size(); ++k) {
        Figures f = runWindow(clients[k], w);
        if (f.ok) runs[k].push_back(f);
      }
      if (Figures f = runRaw(w); f.ok) raw.push_back(f.stream);
    }
    const double rawMedian = median(raw);
    std::printf("%-6s %-44s %7.3f  (%zu runs; the log: %.1f MiB)\n", name, "raw TLS reader",
                rawMedian, raw.size(), logMiB);
    for (size_t k = 0; k < clients.size(); ++k) {
      auto m = [&](auto field) { return windowbench::medianOf(runs[k], field); };
      const double stream = m([](const Figures& f) { return f.stream; });
      std::printf(
          "%-6s %-44s %7.3f %6.2f %7.3f %7.3f %7.3f %6.2f %7.3f %7.1f %7.1f %6.2f  (%zu)\n", name,
          clients[k].c_str(), stream, rawMedian > 0 ? stream / rawMedian : 0,
          m([](const Figures& f) { return f.still; }), m([](const Figures& f) { return f.uiCpu; }),
          m([](const Figures& f) { return f.readCpu; }),
          m([](const Figures& f) { return f.uiCpu / f.readCpu; }),
          m([](const Figures& f) { return f.cpu; }), m([](const Figures& f) { return f.rssStart; }),
          m([](const Figures& f) { return f.rssAfter; }),
          m([&](const Figures& f) { return (f.rssAfter - f.rssStart) / logMiB; }), runs[k].size());
      for (const Figures& f : runs[k]) {
        std::printf("    run: stream %.3f still %.3f UI CPU %.3f reader CPU %.3f RSS %.1f\n",
                    f.stream, f.still, f.uiCpu, f.readCpu, f.rssAfter);
      }
    }
    std::printf("    raw runs:");
    for (double s : raw) std::printf(" %.3f", s);
    std::printf("\n");
    std::fflush(stdout);
  }
  std::printf("load %.1f at the end\n", loadAverage());
  return 0;
}
