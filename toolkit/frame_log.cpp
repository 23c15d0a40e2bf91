#include "toolkit/frame_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace toolkit {

namespace {

int frameLogFile() {
  static const int fd = [] {
    const char* path = std::getenv("TESK_FRAME_LOG");
    if (path == nullptr || *path == '\0') return -1;
    return open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }();
  return fd;
}

}  // namespace

bool frameLogOn() { return frameLogFile() >= 0; }

void logFrame(const Frame& frame) {
  const int fd = frameLogFile();
  if (fd < 0) return;
  char line[128];
  const int n = std::snprintf(
      line, sizeof line, "%lld %lld %llu %llu %llu %d\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(frame.start.time_since_epoch())
              .count()),
      static_cast<long long>(frame.cost.count()), static_cast<unsigned long long>(frame.topRow),
      static_cast<unsigned long long>(frame.viewRows), static_cast<unsigned long long>(frame.rows),
      frame.wrapping ? 1 : 0);
  // One write a line, so that a reader never sees half of one; a failed write loses the line.
  if (n > 0 && write(fd, line, static_cast<size_t>(n)) < 0) return;
}

}  // namespace toolkit
