// Resident memory of the log view after a million lines of 80 bytes, against the log's own
// bytes; and the time and memory a long paste into the entry takes. Qt's offscreen platform,
// the real fonts. Each case runs in a process of its own, so that none inherits the memory of
// another:
//
//   window_memory_bench                 every case
//   window_memory_bench CASE            one of log-ascii, log-mixed, paste-ascii-1, ...

#include "bench/window/log_fixture.h"  // first: see there
#include "bench/window/process_status.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "toolkit/entry.h"
#include "toolkit/entry_field.h"

namespace {

// VmRSS or VmHWM of this process, in MiB.
double ownMiB(const char* field) { return windowbench::statusMiB("self", field); }

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

int logCase(bool mixed) {
  windowbench::LogView view;
  QImage image = windowbench::viewImage();
  // The fonts and the glyphs of every script are loaded before the empty figure.
  view.append(
      "h\xC3\xA9llo \xE6\x97\xA5\xE6\x9C\xAC \xEC\x95\x88 \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 "
      "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\n");
  view.paint(image);
  const double before = ownMiB("VmRSS:");
  windowbench::MixedLines mixedLines;
  size_t bytes = 0;
  constexpr size_t kLines = 1000000;
  const auto t0 = Clock::now();
  for (size_t i = 0; i < kLines; ++i) {
    std::string line = mixed ? mixedLines.next() : windowbench::logLine(i);
    bytes += line.size();
    view.append(line);
  }
  const double appendSeconds = secondsSince(t0);
  view.paint(image);  // the rows in view made exact, as the window's next frame does
  const double after = ownMiB("VmRSS:");
  const double logMiB = static_cast<double>(bytes) / (1024.0 * 1024.0);
  std::printf("%s: lines %zu, rows %llu, log %.1f MiB, appended in %.2f s\n",
              mixed ? "log-mixed" : "log-ascii", kLines,
              static_cast<unsigned long long>(view.label.rowCount()), logMiB, appendSeconds);
  std::printf("  resident: empty %.1f MiB, after %.1f MiB (peak %.1f), growth %.2f x the log\n",
              before, after, ownMiB("VmHWM:"), (after - before) / logMiB);
  std::printf("  target: after <= empty + 2.5 x log = %.1f MiB: %s\n", before + 2.5 * logMiB,
              after <= before + 2.5 * logMiB ? "met" : "missed");
  return 0;
}

// Text of words and spaces, bytes long, with no line break.
std::string pasteText(bool mixed, size_t bytes) {
  if (!mixed) {
    std::string s;
    while (s.size() < bytes) s += "lorem ipsum dolor sit amet chat ";
    s.resize(bytes);
    return s;
  }
  std::mt19937_64 random(7);
  return windowbench::mixedWords(random, bytes);
}

// Puts text into a shown entry 800 units wide, as a paste from the clipboard (viaClipboard)
// or through setText, and draws the entry once.
int pasteCase(bool mixed, size_t mib, bool viaClipboard) {
  windowbench::offscreenQt();
  toolkit::Entry entry;
  auto* edit = static_cast<toolkit::EntryField*>(entry.qwidget());
  edit->resize(800, edit->height());
  edit->show();
  QImage image(edit->size(), QImage::Format_ARGB32_Premultiplied);
  edit->render(&image);
  const std::string text = pasteText(mixed, mib << 20);
  const QString qtext = QString::fromStdString(text);
  if (viaClipboard) QGuiApplication::clipboard()->setText(qtext);
  const double before = ownMiB("VmRSS:");
  const double peakBefore = ownMiB("VmHWM:");
  const auto t0 = Clock::now();
  if (viaClipboard) {
    edit->setFocus();
    edit->paste();
  } else {
    entry.setText(text);
  }
  const double putSeconds = secondsSince(t0);
  const auto t1 = Clock::now();
  edit->render(&image);
  const double paintSeconds = secondsSince(t1);
  const double after = ownMiB("VmRSS:");
  const double peak = ownMiB("VmHWM:");
  std::printf("paste-%s-%zu (%s): %zu MiB, %lld UTF-16 units in the entry\n",
              mixed ? "mixed" : "ascii", mib, viaClipboard ? "clipboard paste" : "setText", mib,
              static_cast<long long>(edit->model().text().size()));
  std::printf(
      "  time: %.3f s to put it in, %.3f s to draw it; resident +%.1f MiB (peak +%.1f MiB, "
      "before %.1f)\n",
      putSeconds, paintSeconds, after - before, std::max(0.0, peak - peakBefore), before);
  return 0;
}

int runCase(const std::string& name) {
  if (name == "log-ascii") return logCase(false);
  if (name == "log-mixed") return logCase(true);
  for (bool mixed : {false, true}) {
    for (size_t mib : {1, 8}) {
      std::string base =
          std::string("paste-") + (mixed ? "mixed-" : "ascii-") + std::to_string(mib);
      if (name == base) return pasteCase(mixed, mib, true);
      if (name == base + "-settext") return pasteCase(mixed, mib, false);
    }
  }
  std::fprintf(stderr, "no case %s\n", name.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return runCase(argv[1]);
  const std::vector<std::string> cases = {
      "log-ascii",     "log-mixed",    "paste-ascii-1", "paste-ascii-8", "paste-ascii-8-settext",
      "paste-mixed-1", "paste-mixed-8"};
  int failed = 0;
  for (const std::string& name : cases) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      execl("/proc/self/exe", argv[0], name.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::printf("%s: failed (status %d)\n", name.c_str(), status);
      ++failed;
    }
  }
  return failed == 0 ? 0 : 1;
}
