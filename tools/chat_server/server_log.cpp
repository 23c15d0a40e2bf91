/*
 * Writes stamped lines to standard error and thins out floods of similar ones. LogLimiter opens a
 * window at a line, passes lines to its sink until the burst is used up, then only counts. It has
 * no timer: the caller supplies the time, and a count appears when line or flush is next called
 * after the window's end.
 */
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
  // write may take only part of the line, so the loop goes on from off; an error drops the
  // remainder.
  while (off < line.size()) {
    ssize_t n = write(STDERR_FILENO, line.data() + off, line.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

}  // namespace chat_server

namespace chat_server {

LogLimiter::LogLimiter(std::string about, size_t burst, net::Clock::duration window, Sink sink)
    : about_(std::move(about)), burst_(burst), window_(window), sink_(std::move(sink)) {}

void LogLimiter::line(std::string_view text, net::Clock::time_point now) {
  // Closing an expired window first puts its count ahead of this line, which then opens a new
  // window.
  flush(now);
  if (!windowEnd_) {
    windowEnd_ = now + window_;
    written_ = 0;
  }
  if (written_ < burst_) {
    ++written_;
    sink_(text);
  } else {
    ++leftOut_;
  }
}

void LogLimiter::flush(net::Clock::time_point now, bool force) {
  if (!windowEnd_ || (!force && now < *windowEnd_)) return;
  if (leftOut_ > 0) {
    sink_(std::to_string(leftOut_) + (leftOut_ == 1 ? " more line" : " more lines") + " about " +
          about_ + " left out");
  }
  windowEnd_.reset();
  leftOut_ = 0;
}

std::optional<net::Clock::time_point> LogLimiter::nextFlush() const {
  // With nothing left out there is no count to wait for, even while a window is open.
  if (leftOut_ == 0) return std::nullopt;
  return windowEnd_;
}

}  // namespace chat_server
