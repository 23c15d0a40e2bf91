#pragma once

// The server's log on standard error: one line per connection and per failure, each
// stamped with the local date and time.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/deadline.h"

namespace chat_server {

void logLine(std::string_view text);

// Lines of one kind that a flood of connections could multiply: at most `burst` of them in
// each window; the rest are counted, and one line gives their number once the window is
// over. The window starts with the first line after a quiet one.
class LogLimiter {
 public:
  using Sink = std::function<void(std::string_view)>;

  // about names the kind in the count's line: "N more lines about <about> left out". Lines
  // go to sink.
  LogLimiter(std::string about, size_t burst, net::Clock::duration window, Sink sink = logLine);

  void line(std::string_view text, net::Clock::time_point now);
  // Writes the count of the lines left out once their window is over (or at once with
  // force, at the end).
  void flush(net::Clock::time_point now, bool force = false);
  // When flush has a count to write.
  std::optional<net::Clock::time_point> nextFlush() const;

 private:
  std::string about_;
  size_t burst_;
  net::Clock::duration window_;
  Sink sink_;
  std::optional<net::Clock::time_point> windowEnd_;
  size_t written_ = 0;
  size_t leftOut_ = 0;
};

}  // namespace chat_server
