// Fan-out of the local chat server: 50 plain clients subscribed over TLS, one of them
// posting 10,000 messages. Reports messages delivered per second (all clients together) and
// the server's peak resident memory.

#include <benchmark/benchmark.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/json_codec.h"
#include "tests/support/test_client/server_process.h"
#include "tests/support/test_client/ws_test_client.h"

namespace {

constexpr int kClients = 50;
constexpr int kPosts = 10000;
constexpr int kWindow = 100;  // posts in flight before the poster reads its own echoes

// Matches at position 0 only, so "type" must be the first key. The closing quote in the prefix
// keeps a "messages" batch from counting as a message.
bool isMessage(const std::string& text) { return text.rfind(R"({"type":"message")", 0) == 0; }

// VmHWM of a process, in KiB.
long peakRssKib(pid_t pid) {
  // Reads a key, then drops the rest of its line, until the wanted key turns up. Returns -1 if the
  // file can't be opened or has no such line.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmHWM:") {
      in >> value;
      return value;
    }
    in.ignore(4096, '\n');
  }
  return -1;
}

std::unique_ptr<ws_test::Client> subscriber(uint16_t port) {
  auto c = ws_test::Client::connect("127.0.0.1", port, servertest::devCerts().caFile,
                                    std::chrono::seconds(30));
  if (!c || !(*c)->upgrade() || !(*c)->sendText(R"({"type":"subscribe","count":100})"))
    return nullptr;
  return std::move(*c);
}

void BM_FanOut(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    servertest::ServerProcess server({"--queue-limit", std::to_string(256 << 20)});
    std::vector<std::unique_ptr<ws_test::Client>> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.push_back(subscriber(server.port()));
      if (!clients.back()) {
        state.SkipWithError("cannot connect a client");
        return;
      }
    }
    protocol::jsonMessage post;
    post.Type = "post";
    post.Message = protocol::chatMessage{};
    post.Message->Body = "a chat line of about the length people type, give or take";
    // Encoded once while the timer is paused, so the timed loop sends the same ready text for each
    // post.
    const std::string json = *protocol::encodeMessage(post);
    std::atomic<int> failed{0};
    state.ResumeTiming();

    // Every client but the poster reads on a thread of its own.
    std::vector<std::thread> readers;
    // Starts at 1 because client 0 reads its own echoes in the posting loop below.
    for (int i = 1; i < kClients; ++i) {
      // The client pointer is captured by value, since i moves on while the thread runs.
      readers.emplace_back([&, c = clients[i].get()] {
        for (int got = 0; got < kPosts;) {
          auto text = c->readText();
          if (!text) {
            ++failed;
            return;
          }
          if (isMessage(*text)) ++got;
        }
      });
    }
    ws_test::Client& poster = *clients[0];
    // Sends a burst, then reads until as many messages have come back, so at most 100 posts await
    // their echo: 10,000 posts make 100 bursts. A failure in any thread ends the loop early.
    for (int sent = 0; sent < kPosts && !failed;) {
      const int burst = std::min(kWindow, kPosts - sent);
      for (int i = 0; i < burst; ++i) {
        if (!poster.sendText(json)) ++failed;
      }
      for (int got = 0; got < burst && !failed;) {
        auto text = poster.readText();
        if (!text) {
          ++failed;
          break;
        }
        if (isMessage(*text)) ++got;
      }
      sent += burst;
    }
    // Joined before the timer pauses, so the measured time runs until the slowest reader has its
    // last message.
    for (auto& t : readers) t.join();

    state.PauseTiming();
    if (failed) state.SkipWithError("a client lost its connection");
    // Read while the server still runs, as its /proc entry goes away with the process.
    state.counters["server_peak_rss_MiB"] = static_cast<double>(peakRssKib(server.pid())) / 1024;
    clients.clear();
    server.stop(SIGTERM);
    state.ResumeTiming();
  }
  // The poster's own echoes count too: 50 clients times 10,000 posts is 500,000 deliveries an
  // iteration, divided by the measured time.
  state.counters["deliveries_per_s"] = benchmark::Counter(
      static_cast<double>(kClients) * kPosts * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["posts_per_s"] =
      benchmark::Counter(static_cast<double>(kPosts) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// Real time is needed because the work is spread over reader threads and the server process, which
// the main thread's CPU time would leave out. The rates above are therefore per second of wall
// time.
BENCHMARK(BM_FanOut)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
