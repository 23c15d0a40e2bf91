// Appending to the log and drawing it: the cost of one append and of one frame must not grow
// with the length of the log.

#include <benchmark/benchmark.h>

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
