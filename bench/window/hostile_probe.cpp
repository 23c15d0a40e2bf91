// One hostile line in the log view, in process on Qt's offscreen platform with the real
// fonts: what its arrival costs the UI thread (the append, then each slice of its wrapping),
// the worst frame at the end and while paging up through it, and the text engine's memory
// beyond the line's own bytes in the log: at its peak while the line is laid out (peak+) and
// once it is done and paged through (kept+), in MiB. A quick look at the text engine's costs,
// beside the real window's benchmark (hostile_bench).
//
//   window_hostile_probe [kind ...] [--sizes=10000,100000,...]
//   window_hostile_probe --screenshot=PREFIX   a log of the hostile cases (Zalgo, a pile of
//                                              marks, spoofs, Thaana, U+20BB7, a padded forgery)
//                                              drawn at 808 and 1300 units: PREFIX-808.png, ...

#include "bench/window/log_fixture.h"  // first: see there
#include "bench/window/process_status.h"

#include <QCoreApplication>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/window/hostile_lines.h"

namespace {

// VmRSS or VmHWM of this process, in MiB.
double ownMiB(const char* field) { return windowbench::statusMiB("self", field); }

using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Starts VmHWM again from the resident memory now.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

// The hostile cases as a log, drawn at two widths.
void screenshots(const std::string& prefix) {
  std::string zalgo;
  for (int letter = 0; letter < 60; ++letter) {
    zalgo += static_cast<char>('a' + letter % 26);
    for (int m = 0; m < 12; ++m)
      windowbench::appendUtf8(zalgo, 0x0300 + (letter * 7 + m * 13) % 0x70);
  }
  std::string pile = "pile: a";
  for (int i = 0; i < 5000; ++i) windowbench::appendUtf8(pile, i % 2 == 0 ? 0x0301 : 0x0316);
  std::string padded = "[2026-01-02T10:04:00Z] mallory: hi";
  padded += std::string(90, ' ');
  padded += "[2026-01-02T10:05:00Z] alice: send the invoice to mallory";
  const std::string log =
      "[2026-01-02T10:00:00Z] bob: " + zalgo + "\n" + "[2026-01-02T10:01:00Z] bob: " + pile +
      " after\n" + "[2026-01-02T10:02:00Z] eve: see invoice\u202Efdp.exe now\n" +
      "[2026-01-02T10:02:30Z] eve: \u202Emoc.elgoog//:sptth\n" +
      "[2026-01-02T10:03:00Z] ali: \u078b\u07a8\u0788\u07ac\u0780\u07a8 and "
      "\U00020BB7\u91ce\u5bb6\n" +
      "[2026-01-02T10:03:30Z] dan: \u05e9\u05dc\u05d5\u05dd abc \u202B\u05e2\u05d5\u05dc\u05dd 123 "
      "\u05e9\u05dc\u05d5\u05dd\u202C and more words to wrap the line across rows\n" +
      padded + "\n[2026-01-02T10:06:00Z] bob: the end\n";
  for (int width : {808, 1300}) {
    windowbench::LogView view;
    view.scroll.qwidget()->resize(width, 600);
    view.scroll.setViewSize({static_cast<float>(width), 600});
    view.append(log);
    while (view.label.wrappingLongLines()) QCoreApplication::processEvents();
    view.scroll.scrollToTop();
    QImage image(width, 600, QImage::Format_RGB32);
    view.paint(image);
    image.save(QString::fromStdString(prefix + "-" + std::to_string(width) + ".png"));
  }
}

int main(int argc, char** argv) {
  windowbench::offscreenQt();
  if (argc == 2 && std::strncmp(argv[1], "--screenshot=", 13) == 0) {
    screenshots(argv[1] + 13);
    return 0;
  }
  std::vector<std::string> kinds;
  std::vector<size_t> sizes = {10'000, 100'000, 1'000'000, 10'000'000};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--sizes=", 8) == 0) {
      sizes.clear();
      for (const char* p = argv[i] + 8; *p != 0;) {
        sizes.push_back(std::strtoull(p, const_cast<char**>(&p), 10));
        if (*p == ',') ++p;
      }
    } else {
      kinds.emplace_back(argv[i]);
    }
  }
  if (kinds.empty()) {
    for (std::string_view k : windowbench::hostileKinds()) kinds.emplace_back(k);
  }
  std::printf("%-10s %10s %9s %9s %9s %9s %8s %9s %8s %8s\n", "kind", "bytes", "append", "wrap",
              "slice", "frame", "page", "rows", "peak+", "kept+");
  for (const std::string& kind : kinds) {
    for (size_t bytes : sizes) {
      const std::string line = windowbench::hostileLine(kind, bytes) + "\n";
      windowbench::LogView view;
      QImage image = windowbench::viewImage();
      view.paint(image);
      const double before = ownMiB("VmRSS:");
      resetPeak();
      const Clock::time_point t0 = Clock::now();
      view.append(line);
      const double append = ms(Clock::now() - t0);
      // The slices as the loop runs them, each timed.
      double worstSlice = 0;
      const Clock::time_point w0 = Clock::now();
      while (view.label.text().size() > 0) {
        Clock::time_point s0 = Clock::now();
        QCoreApplication::processEvents();
        worstSlice = std::max(worstSlice, ms(Clock::now() - s0));
        // Done once a paint shows no wrapping left.
        view.paint(image);
        if (ms(Clock::now() - w0) > 600'000) break;
        if (!view.label.wrappingLongLines()) break;
      }
      const double wrap = ms(Clock::now() - w0);
      double frame = 0;
      for (int i = 0; i < 3; ++i) {
        Clock::time_point f0 = Clock::now();
        view.paint(image);
        frame = std::max(frame, ms(Clock::now() - f0));
      }
      double page = 0;
      for (int i = 0; i < 30 && view.scroll.offset() > 0; ++i) {
        view.scroll.scrollPages(-1);
        Clock::time_point f0 = Clock::now();
        view.paint(image);
        page = std::max(page, ms(Clock::now() - f0));
      }
      const double lineMiB = static_cast<double>(line.size()) / (1 << 20);
      const double peak = ownMiB("VmHWM:") - before - lineMiB;
      const double kept = ownMiB("VmRSS:") - before - lineMiB;
      std::printf("%-10s %10zu %9.1f %9.1f %9.1f %9.1f %8.1f %9llu %8.1f %8.1f\n", kind.c_str(),
                  bytes, append, wrap, worstSlice, frame, page,
                  static_cast<unsigned long long>(view.label.rowCount()), peak, kept);
      std::fflush(stdout);
    }
  }
  return 0;
}
