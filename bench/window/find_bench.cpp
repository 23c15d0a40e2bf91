// Finding text in a log of 1,000,000 lines (80 MB) as the find field runs it: slices of 8 ms
// from the end backwards. Reported: the time from the needle's last change to the first match
// (the current one), and to the whole count, for a needle whose match nearest the end is on
// the last line, one whose only match is on the first line (the look back crosses the whole
// log), and a one-letter needle (a match on every few bytes).

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/window/log_lines.h"
#include "toolkit/text/log_search.h"

namespace {

constexpr size_t kLines = 1'000'000;

const std::string& logText() {
  static const std::string text = [] {
    std::string t;
    t.reserve(kLines * 80);
    for (size_t i = 0; i < kLines; ++i) t += windowbench::logLine(i);
    return t;
  }();
  return text;
}

void findIn(benchmark::State& state, const char* needle) {
  const std::string& text = logText();
  using Clock = toolkit::LogSearch::Clock;
  double first = 0;
  double all = 0;
  double longestSlice = 0;
  for (auto _ : state) {
    toolkit::LogSearch search;
    const auto start = Clock::now();
    search.start(needle, text.size());
    bool more = true;
    while (more) {
      const auto slice = Clock::now();
      more = search.run(text, slice + std::chrono::milliseconds(8));
      const auto now = Clock::now();
      longestSlice =
          std::max(longestSlice, std::chrono::duration<double, std::milli>(now - slice).count());
      if (search.current() && first == 0)
        first = std::chrono::duration<double, std::milli>(now - start).count();
    }
    all = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    benchmark::DoNotOptimize(search.total());
  }
  state.counters["first_match_ms"] = first;
  state.counters["count_ms"] = all;
  state.counters["longest_slice_ms"] = longestSlice;
}

void BM_FindNearTheEnd(benchmark::State& state) { findIn(state, "USER42: message"); }
void BM_FindOnTheFirstLineOnly(benchmark::State& state) { findIn(state, "number 0 with"); }
void BM_FindOneLetter(benchmark::State& state) { findIn(state, "e"); }

BENCHMARK(BM_FindNearTheEnd)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FindOnTheFirstLineOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FindOneLetter)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
