#include "tools/chat_server/server_log.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace chat_server {

void logLine(std::string_view text) {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = stamp;
  line += text;
  line += '\n';
  // One write per line, so lines of a crowded log never interleave.
  size_t off = 0;
  while (off < line.size()) {
    ssize_t n = write(STDERR_FILENO, line.data() + off, line.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

}  // namespace chat_server
