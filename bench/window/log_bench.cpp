// Appending to the log and drawing it: the cost of one append and of one frame must not grow
// with the length of the log.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/window/log_fixture.h"
#include "toolkit/frame.h"
#include "window/log_view.h"

namespace {

using windowbench::logLine;
using windowbench::LogView;

// One append through the UI thread's queue (appendLogSafely, then the loop running it) with
// the log already holding range(0) lines.
void BM_AppendAtLogSize(benchmark::State& state) {
  LogView view;
  auto lines = static_cast<size_t>(state.range(0));
  for (size_t i = 0; i < lines; ++i) {
    window::appendLogSafely(view.app, view.scroll, view.label, logLine(i));
    view.app.driver().runPending();
  }
  size_t i = lines;
  for (auto _ : state) {
    window::appendLogSafely(view.app, view.scroll, view.label, logLine(i++));
    view.app.driver().runPending();
  }
  state.counters["rows"] = static_cast<double>(view.label.rowCount());
}
// A fixed number of timed appends, so the log stays close to the size under test.
BENCHMARK(BM_AppendAtLogSize)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);

// Bursts of range(0) appends through the queue, then one run of the loop: the reader's copy
// into the queue's buffer and the UI thread's one append, redraw and scroll for the burst.
void BM_AppendBurst(benchmark::State& state) {
  LogView view;
  auto burst = static_cast<size_t>(state.range(0));
  std::vector<std::string> lines;
  for (size_t i = 0; i < 1000; ++i) lines.push_back(logLine(i));
  size_t i = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < burst; ++k)
      window::appendLogSafely(view.app, view.scroll, view.label, lines[i++ % lines.size()]);
    view.app.driver().runPending();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * burst));
}
BENCHMARK(BM_AppendBurst)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

// The UI thread's cost by byte of the text it appends and wraps with the real font, for each
// kind of log text: 0 ASCII lines of 80 bytes, 1 lines mixing accented letters, CJK, emoji and
// ASCII, 2 lines of 1 MiB of ASCII words. Each iteration fills a new label with 4 MiB.
void BM_LabelAppendBytes(benchmark::State& state) {
  LogView view;
  std::vector<std::string> pieces;
  size_t bytes = 0;
  for (size_t i = 0; bytes < (size_t{4} << 20); ++i) {
    std::string piece;
    if (state.range(0) == 0) {
      piece = logLine(i);
    } else if (state.range(0) == 1) {
      piece = "[12:30 2024-05-01] h\xC3\xA9llo w\xC3\xB6rld #" + std::to_string(i) +
              " \"quoted\" back\\slash \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 "
              "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80 tab\there <b> & line\nbreak\n";
    } else {
      while (piece.size() < (size_t{1} << 20)) piece += "lorem ipsum dolor sit amet chat ";
      piece += '\n';
    }
    bytes += piece.size();
    pieces.push_back(std::move(piece));
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto label = std::make_unique<toolkit::Label>();
    label->setWrapping(true);
    label->layout({4, 4, 800, 400}, view.theme);
    state.ResumeTiming();
    for (const std::string& piece : pieces) label->appendText(piece);
    benchmark::DoNotOptimize(label->rowCount());
    state.PauseTiming();
    label.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_LabelAppendBytes)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// One frame of the whole content (log view and entry), scrolled to the end, with range(0)
// lines in the log: the renderer's shape lists, which only the visible rows go into.
void BM_DrawFrame(benchmark::State& state) {
  LogView view;
  for (size_t i = 0; i < static_cast<size_t>(state.range(0)); ++i)
    view.label.appendText(logLine(i));
  view.scroll.scrollToEnd();
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = 1.0f / 60;
  size_t vertices = 0;
  for (auto _ : state) {
    toolkit::buildFrame(&view.content, view.font->font(), view.font->size(), 808, 600);
    vertices = static_cast<size_t>(ImGui::GetDrawData()->TotalVtxCount);
  }
  state.counters["vertices"] = static_cast<double>(vertices);
}
// 10 lines fill a third of the view, 30 lines all of it.
BENCHMARK(BM_DrawFrame)->Arg(10)->Arg(30)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
