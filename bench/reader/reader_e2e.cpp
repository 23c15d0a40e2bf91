// End-to-end reader throughput on loopback TLS, from the subscribe request to the answer to
// the server's close frame. Three clients take each workload from the scripted TLS server:
//
//   native  the real connection, reader task and decoder, appending through appendLogSafely
//           into the window's real log label (drained on a UI thread, wrapped at 784 px);
//   native-str  the same reader appending each piece to a plain string on the reader thread;
//   frames  the real connection reading whole messages, nothing decoded or shown;
//   raw     a TLS client that only walks frame headers (the lower bound);
//   node    Node.js with the `ws` package, parsing and formatting into an in-memory log.
//
// Each client runs in a process of its own, so CPU time and peak memory are its alone.
//   reader_e2e_bench [workload...]      READER_BENCH_REPS=3 sets the runs per client;
//                                       READER_BENCH_CLIENTS=native,raw picks the clients;
//                                       READER_BENCH_WRAP="valgrind --tool=callgrind" wraps
//                                       the native and raw clients in a profiler

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/reader/raw_tls_reader.h"
#include "bench/reader/workloads.h"
#include "chat/conn.h"
#include "chat/connection.h"
#include "chat/open_connection.h"
#include "chat/read_message.h"
#include "chat/reader.h"
#include "protocol/requests.h"
#include "tests/support/scripted_server.h"
#include "toolkit/application.h"
#include "toolkit/label.h"
#include "toolkit/scroll_view.h"
#include "toolkit/text/line_wrapper.h"
#include "toolkit/text/text_measure.h"
#include "window/log_view.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Figures {
  double seconds = 0;
  double cpuSeconds = 0;
  double peakRssMiB = 0;
  uint64_t records = 0;
  double uiLagSeconds = -1;  // native only: from the reader's last piece to the queue drained
  bool ok = false;
};

double processCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The peak resident memory of this process image: VmHWM, which starts anew at exec, where
// getrusage's maximum would carry over the parent's.
double peakRssMiB() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  double kib = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtod(line + 6, nullptr);
  }
  std::fclose(f);
  return kib / 1024.0;
}

void printFigures(double seconds, double cpu, uint64_t records, double uiLag = -1) {
  std::printf(
      "{\"seconds\":%.6f,\"cpuSeconds\":%.6f,\"peakRssBytes\":%.0f,\"records\":%llu,"
      "\"uiLagSeconds\":%.6f}\n",
      seconds, cpu, peakRssMiB() * 1024 * 1024, static_cast<unsigned long long>(records), uiLag);
  std::fflush(stdout);
}

// The request that starts the server's stream, as the program sends it.
bool subscribe(chat::Conn& conn) {
  if (auto e = chat::trySendMessage(conn, protocol::subscribeRequest())) {
    std::fprintf(stderr, "write error: %s\n", e->error.text.c_str());
    return false;
  }
  return true;
}

// The native client. With the label model, pieces go through appendLogSafely to a UI thread
// that appends them to the log label; with the string model, the reader appends each piece
// to a plain string itself (the reader's own costs without the label's wrapping).
int nativeClient(uint16_t port, bool labelModel) {
  const double cpu0 = processCpuSeconds();
  auto conn = chat::openConnection({"localhost", port, "/chat/ws"}, net::deadlineIn(45s));
  if (!conn) {
    std::fprintf(stderr, "dial error: %s\n", conn.error().text.c_str());
    return 1;
  }
  toolkit::Application app;
  toolkit::Label logLabel;
  logLabel.setWrapping(true);
  toolkit::ScrollView scroll(&logLabel);
  const auto measure = toolkit::TextMeasure::fixed(7, 17);
  const toolkit::MeasureWrapper wrapper(measure);
  logLabel.setWrapper(&wrapper, 17);
  scroll.setViewSize({800, 400});

  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
  std::atomic<bool> done{false};
  Clock::time_point readerEnd;  // written before done is set, read after
  auto wake = [&] {
    std::lock_guard<std::mutex> lock(mu);
    woken = true;
    cv.notify_one();
  };
  app.driver().queue().setWaker(wake);

  const auto t0 = Clock::now();
  if (!subscribe(**conn)) return 1;
  std::string plainLog;
  uint64_t lines = 0;  // counted on the reader thread, read after it has been joined
  std::thread reader([&] {
    // Handed over as the program hands them over, once a read.
    if (labelModel) {
      chat::runReader(
          **conn,
          [&](const chat::LogPiece& piece) {
            lines += static_cast<uint64_t>(std::count(piece.text.begin(), piece.text.end(), '\n'));
            window::appendLogSafely(app, scroll, logLabel, piece.text, piece.continued);
          },
          chat::HandOff::EachRead);
    } else {
      chat::runReader(
          **conn,
          [&](std::string_view piece) {
            lines += static_cast<uint64_t>(std::count(piece.begin(), piece.end(), '\n'));
            plainLog += piece;
          },
          chat::HandOff::EachRead);
    }
    readerEnd = Clock::now();
    done = true;
    wake();
  });
  // The UI thread: runs what the reader queued, and sleeps until woken only when nothing is
  // queued, as the window's loop does. After a turn that ran something the window draws a
  // frame before it looks at the queue again; a millisecond stands in for that frame (far
  // less than a real one takes), so the loop does not spin on the queue's lock as no real
  // loop does.
  for (;;) {
    if (app.driver().queue().readyToWait()) {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return woken || done; });
      woken = false;
    }
    if (app.driver().runPending() > 0) std::this_thread::sleep_for(1ms);
    if (done) break;
  }
  reader.join();
  app.driver().runPending();
  // The workload's time ends with the close answer, which the reader sends before its last
  // piece; what the UI thread still had to do after it is the lag, reported apart. The CPU
  // time covers both.
  const double seconds = std::chrono::duration<double>(readerEnd - t0).count();
  const double cpu = processCpuSeconds() - cpu0;

  const double uiLag = std::chrono::duration<double>(Clock::now() - readerEnd).count();
  printFigures(seconds, cpu, lines - 1, labelModel ? uiLag : -1);  // less the "read error: " line
  chat::closeConnection(**conn);
  return 0;
}

// The real connection's frame reading alone: readMessage until the first failure, nothing
// decoded or shown. What the native clients spend beyond this is the decoder and the log.
int framesClient(uint16_t port) {
  const double cpu0 = processCpuSeconds();
  auto conn = chat::openConnection({"localhost", port, "/chat/ws"}, net::deadlineIn(45s));
  if (!conn) {
    std::fprintf(stderr, "dial error: %s\n", conn.error().text.c_str());
    return 1;
  }
  const auto t0 = Clock::now();
  if (!subscribe(**conn)) return 1;
  uint64_t messages = 0;
  net::ws::Message message;  // read into again and again, as the reader loop does
  while (chat::readMessage(**conn, message)) ++messages;
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  printFigures(seconds, processCpuSeconds() - cpu0, messages);
  chat::closeConnection(**conn);
  return 0;
}

int rawClient(uint16_t port) {
  const double cpu0 = processCpuSeconds();
  const auto t0 = Clock::now();
  auto st = readerbench::rawTlsRead(port);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!st.error.empty()) {
    std::fprintf(stderr, "raw reader: %s\n", st.error.c_str());
    return 1;
  }
  printFigures(seconds, processCpuSeconds() - cpu0, st.messages);
  return 0;
}

// Runs argv as a child process and returns what it printed last on standard output.
std::string runChild(const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  while (!text.empty() && text.back() == '\n') text.pop_back();
  size_t nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

double jsonNumber(const std::string& json, const std::string& key) {
  size_t p = json.find("\"" + key + "\":");
  if (p == std::string::npos) return -1;
  return std::strtod(json.c_str() + p + key.size() + 3, nullptr);
}

// One run of client on the workload, against a server of its own.
Figures runOnce(const readerbench::Workload& w, const std::string& client) {
  using namespace testsupport;
  Session session;
  if (w.compressed) session.answer = HandshakeAnswer::deflate();
  session.script = {waitFrames(1),
                    generate(w.frames.size(), [&w](size_t i) { return w.frames[i]; }),
                    closeFrame(1000), waitFrames(2), fin()};
  ScriptedServer server(session);
  const std::string port = std::to_string(server.port());
  std::string line;
  if (client == "node") {
    line = runChild({"/usr/bin/node", TESK_NODE_CLIENT, port, testPki().caFile});
  } else {
    std::vector<std::string> args;
    // READER_BENCH_WRAP runs the native clients under a profiler, e.g. "perf record -g".
    if (const char* wrap = std::getenv("READER_BENCH_WRAP")) {
      std::string word;
      for (const char* c = wrap;; ++c) {
        if (*c == ' ' || *c == '\0') {
          if (!word.empty()) args.push_back(word);
          word.clear();
          if (*c == '\0') break;
        } else {
          word += *c;
        }
      }
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    args.emplace_back(n > 0 ? std::string(self, static_cast<size_t>(n)) : "/proc/self/exe");
    for (const std::string& a : {std::string("--client"), client, port}) args.push_back(a);
    line = runChild(args);
  }
  Figures f;
  f.seconds = jsonNumber(line, "seconds");
  f.cpuSeconds = jsonNumber(line, "cpuSeconds");
  f.peakRssMiB = jsonNumber(line, "peakRssBytes") / (1024 * 1024);
  f.records = static_cast<uint64_t>(jsonNumber(line, "records"));
  f.uiLagSeconds = jsonNumber(line, "uiLagSeconds");
  f.ok = f.seconds > 0;
  if (!f.ok) {
    std::fprintf(stderr, "%s on %s failed: %s\n", client.c_str(), w.name.c_str(), line.c_str());
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--client") == 0) {
    uint16_t port = static_cast<uint16_t>(std::atoi(argv[3]));
    if (std::strcmp(argv[2], "raw") == 0) return rawClient(port);
    if (std::strcmp(argv[2], "frames") == 0) return framesClient(port);
    return nativeClient(port, std::strcmp(argv[2], "native") == 0);
  }
  testsupport::trustTestCa();
  const std::string nodeClient = TESK_NODE_CLIENT;
  const bool haveWs =
      access((nodeClient.substr(0, nodeClient.rfind('/')) + "/node_modules/ws").c_str(), F_OK) == 0;
  if (!haveWs)
    std::fprintf(stderr, "no ws package: run `npm ci` in bench/reader/node; node skipped\n");
  const char* repsEnv = std::getenv("READER_BENCH_REPS");
  const int reps = repsEnv ? std::max(1, std::atoi(repsEnv)) : 3;
  const char* clientsEnv = std::getenv("READER_BENCH_CLIENTS");
  const std::string clients = clientsEnv ? std::string(",") + clientsEnv + "," : std::string();
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) names.push_back(argv[i]);
  if (names.empty()) names = readerbench::workloadNames();

  std::printf(
      "nproc %u, best of %d runs per client (and their median), the clients taking turns; log "
      "model: toolkit::Label through appendLogSafely\n",
      std::thread::hardware_concurrency(), reps);
  // seconds: from the subscribe request to the answer to the close frame. records: log
  // lines (for raw, the messages it walked past); MB/s: payload megabytes. UI lag: for
  // native, from the reader's last piece to the UI queue drained.
  std::printf("%-22s %-10s %10s %10s %12s %9s %8s %9s %9s %10s\n", "workload", "client", "seconds",
              "median", "records/s", "MB/s", "CPU s", "peak MiB", "records", "UI lag ms");
  for (const auto& name : names) {
    const auto w = readerbench::makeWorkload(name);
    std::vector<const char*> chosen;
    for (const char* client : {"native", "native-str", "frames", "raw", "node"}) {
      if (!haveWs && std::strcmp(client, "node") == 0) continue;
      if (!clients.empty() && clients.find(std::string(",") + client + ",") == std::string::npos)
        continue;
      chosen.push_back(client);
    }
    // The clients take turns, one run each a round, so that a slow spell of the machine falls
    // on all of them alike; each keeps its best run, and the median of its runs: a difference
    // of a few percent between two builds shows in medians of runs that alternate.
    std::map<std::string, Figures> figures;
    std::map<std::string, std::vector<double>> runs;
    for (int r = 0; r < reps; ++r) {
      for (const char* client : chosen) {
        // The ws package inflates on its thread pool at about half a millisecond a message,
        // so one run of it on a compressed workload is enough.
        if (r > 0 && w.compressed && std::strcmp(client, "node") == 0) continue;
        Figures f = runOnce(w, client);
        Figures& best = figures[client];
        if (f.ok && (!best.ok || f.seconds < best.seconds)) best = f;
        if (f.ok) runs[client].push_back(f.seconds);
      }
    }
    for (const char* client : chosen) {
      const Figures& f = figures[client];
      char lag[32] = "-";
      if (f.uiLagSeconds >= 0) std::snprintf(lag, sizeof lag, "%.1f", f.uiLagSeconds * 1e3);
      std::vector<double>& all = runs[client];
      std::sort(all.begin(), all.end());
      const double median = all.empty() ? 0 : all[all.size() / 2];
      std::printf("%-22s %-10s %10.4f %10.4f %12.0f %9.1f %8.3f %9.1f %9llu %10s\n", name.c_str(),
                  client, f.seconds, median, static_cast<double>(w.records) / f.seconds,
                  static_cast<double>(w.payloadBytes) / 1e6 / f.seconds, f.cpuSeconds, f.peakRssMiB,
                  static_cast<unsigned long long>(f.records), lag);
      std::fflush(stdout);
    }
    // The ratios of time between the clients that ran.
    std::string ratios;
    for (auto [a, b] :
         {std::pair{"native", "raw"}, std::pair{"native-str", "raw"}, std::pair{"frames", "raw"},
          std::pair{"node", "native"}, std::pair{"node", "native-str"}}) {
      if (!figures[a].ok || !figures[b].ok) continue;
      char r[64];
      std::snprintf(r, sizeof r, "%s%s/%s %.2fx", ratios.empty() ? "" : ", ", a, b,
                    figures[a].seconds / figures[b].seconds);
      ratios += r;
    }
    std::printf("%-22s %s (time)\n", name.c_str(), ratios.c_str());
  }
  return 0;
}
