// Resident memory of the log after a million lines of 80 bytes, against the log's own bytes.

#include <cstdio>
#include <fstream>
#include <string>

#include "bench/window/log_fixture.h"
#include "window/log_view.h"

namespace {

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main() {
  windowbench::LogView view;
  long before = residentKiB();
  size_t bytes = 0;
  constexpr size_t kLines = 1000000;
  for (size_t i = 0; i < kLines; ++i) {
    std::string line = windowbench::logLine(i);
    bytes += line.size();
    window::appendLogSafely(view.app, view.scroll, view.label, std::move(line));
    view.app.driver().runPending();
  }
  long after = residentKiB();
  double logMiB = static_cast<double>(bytes) / (1024.0 * 1024.0);
  double beforeMiB = static_cast<double>(before) / 1024.0;
  double afterMiB = static_cast<double>(after) / 1024.0;
  std::printf("lines %zu, rows %zu, log %.1f MiB\n", kLines, view.label.rowCount(), logMiB);
  std::printf("resident: empty %.1f MiB, after %.1f MiB, growth %.2f x the log\n", beforeMiB,
              afterMiB, (afterMiB - beforeMiB) / logMiB);
  std::printf("target: after < 2.5 x log + empty = %.1f MiB: %s\n", 2.5 * logMiB + beforeMiB,
              afterMiB < 2.5 * logMiB + beforeMiB ? "met" : "missed");
  return 0;
}
