// Appending to the log and drawing it, with the real fonts on Qt's offscreen platform: the cost
// of one append and of one frame must not grow with the length of the log.
//
// The first argument of each benchmark is the kind of text: 0 ASCII lines of 80 bytes, 1
// mixed-script lines of 80 bytes, each different (log_lines.h).

#include "bench/window/log_fixture.h"  // first: see there

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <memory>
#include <string>
#include <vector>

namespace {

using windowbench::LogView;

// Makes lines of one kind, the same sequence each time.
class Lines {
 public:
  explicit Lines(int64_t kind) : mixed_(kind == 1) {}
  std::string next() { return mixed_ ? mixedLines_.next() : windowbench::logLine(count_++); }

 private:
  bool mixed_;
  size_t count_ = 0;
  windowbench::MixedLines mixedLines_;
};

void fill(LogView& view, Lines& lines, size_t count) {
  for (size_t i = 0; i < count; ++i) view.append(lines.next());
}

const char* kindName(int64_t kind) { return kind == 1 ? "mixed" : "ascii"; }

// One append through the UI thread's queue (appendLogSafely, then the loop running it) with
// the log already holding range(1) lines. The timed lines are made beforehand.
void BM_Append(benchmark::State& state) {
  LogView view;
  Lines lines(state.range(0));
  fill(view, lines, static_cast<size_t>(state.range(1)));
  std::vector<std::string> timed;
  for (int i = 0; i < 20000; ++i) timed.push_back(lines.next());
  size_t i = 0;
  for (auto _ : state) view.append(timed[i++ % timed.size()]);
  state.SetLabel(kindName(state.range(0)));
  state.counters["rows"] = static_cast<double>(view.label.rowCount());
}
// A fixed number of timed appends, so the log stays close to the size under test.
BENCHMARK(BM_Append)
    ->ArgsProduct({{0, 1}, {1000, 100000, 1000000}})
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);

// Bursts of range(0) appends through the queue, then one run of the loop: the reader's copy
// into the queue's buffer and the UI thread's one append, redraw and scroll for the burst.
void BM_AppendBurst(benchmark::State& state) {
  LogView view;
  auto burst = static_cast<size_t>(state.range(0));
  std::vector<std::string> lines;
  for (size_t i = 0; i < 1000; ++i) lines.push_back(windowbench::logLine(i));
  size_t i = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < burst; ++k)
      window::appendLogSafely(view.app, view.scroll, view.label, lines[i++ % lines.size()]);
    view.app.driver().runPending();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * burst));
}
BENCHMARK(BM_AppendBurst)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

// The label's cost by byte of the text it appends and wraps with the real fonts, for each
// kind of log text: 0 ASCII lines of 80 bytes, 1 varied mixed-script lines of 80 bytes, 2
// lines of 1 MiB of ASCII words, 3 one mixed line repeated but for its number (accented
// letters, CJK, emoji, a tab). Each iteration fills a new label with 4 MiB.
void BM_LabelAppendBytes(benchmark::State& state) {
  windowbench::offscreenQt();
  std::vector<std::string> pieces;
  size_t bytes = 0;
  Lines lines(state.range(0));
  for (size_t i = 0; bytes < (size_t{4} << 20); ++i) {
    std::string piece;
    if (state.range(0) <= 1) {
      piece = lines.next();
    } else if (state.range(0) == 2) {
      while (piece.size() < (size_t{1} << 20)) piece += "lorem ipsum dolor sit amet chat ";
      piece += '\n';
    } else {
      piece = "[12:30 2024-05-01] h\xC3\xA9llo w\xC3\xB6rld #" + std::to_string(i) +
              " \"quoted\" back\\slash \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 "
              "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80 tab\there <b> & line\nbreak\n";
    }
    bytes += piece.size();
    pieces.push_back(std::move(piece));
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto label = std::make_unique<toolkit::Label>();
    label->setWrapping(true);
    label->setWidth(800);
    label->appendText("warm the glyph cache: \xC3\xA9 \xE6\x97\xA5 \xEC\x95\x88\n");
    state.ResumeTiming();
    for (const std::string& piece : pieces) label->appendText(piece);
    benchmark::DoNotOptimize(label->rowCount());
    state.PauseTiming();
    label.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_LabelAppendBytes)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// One frame of the log view scrolled to the end with range(1) lines in the log, painted as
// the window paints it (the label and the scroll bar into an image of the view's size). The
// rows in view were settled by an earlier frame.
void BM_Frame(benchmark::State& state) {
  LogView view;
  Lines lines(state.range(0));
  fill(view, lines, static_cast<size_t>(state.range(1)));
  QImage image = windowbench::viewImage();
  view.paint(image);
  for (auto _ : state) view.paint(image);
  state.SetLabel(kindName(state.range(0)));
  state.counters["rows"] = static_cast<double>(view.label.rowCount());
}
// 10 lines fill a third of the view, 30 lines all of it.
BENCHMARK(BM_Frame)
    ->ArgsProduct({{0, 1}, {10, 30, 1000000}})
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);

// BM_Frame with the find field open on a one-letter needle ("e", a match or more on every
// row, each highlighted), typed as a user types it, once the search has counted the log.
void BM_FrameWithMatches(benchmark::State& state) {
  LogView view;
  Lines lines(state.range(0));
  fill(view, lines, static_cast<size_t>(state.range(1)));
  auto* field = view.scroll.qwidget()->findChild<QLineEdit*>();
  if (field == nullptr) return state.SkipWithError("no find field");
  QKeyEvent press(QEvent::KeyPress, Qt::Key_E, Qt::NoModifier, QStringLiteral("e"));
  QCoreApplication::sendEvent(field, &press);
  for (int i = 0;
       i < 100000 && !field->parentWidget()->findChild<QLabel*>()->text().contains(u" of "); ++i)
    QCoreApplication::processEvents();
  QImage image = windowbench::viewImage();
  view.paint(image);
  for (auto _ : state) view.paint(image);
  state.SetLabel(kindName(state.range(0)));
}
BENCHMARK(BM_FrameWithMatches)
    ->ArgsProduct({{0, 1}, {30, 1000000}})
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);

// A frame after each append, as while the log follows a stream: one more line, then the
// view painted, so that the new line's exact rows are worked out and drawn.
void BM_AppendAndFrame(benchmark::State& state) {
  LogView view;
  Lines lines(state.range(0));
  fill(view, lines, static_cast<size_t>(state.range(1)));
  std::vector<std::string> timed;
  for (int i = 0; i < 2000; ++i) timed.push_back(lines.next());
  QImage image = windowbench::viewImage();
  view.paint(image);
  size_t i = 0;
  for (auto _ : state) {
    view.append(timed[i++ % timed.size()]);
    view.paint(image);
  }
  state.SetLabel(kindName(state.range(0)));
}
BENCHMARK(BM_AppendAndFrame)
    ->ArgsProduct({{0, 1}, {30, 1000000}})
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
