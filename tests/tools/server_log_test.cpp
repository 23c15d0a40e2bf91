#include "tools/chat_server/server_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace chat_server {
namespace {

using namespace std::chrono_literals;

TEST(LogLimiter, ABurstPerWindowThenOneLineWithTheCount) {
  std::vector<std::string> out;
  LogLimiter log("silent clients", 3, 10s, [&](std::string_view l) { out.emplace_back(l); });
  const auto t0 = net::Clock::time_point{} + 1000s;
  EXPECT_EQ(log.nextFlush(), std::nullopt);
  for (int i = 0; i < 5; ++i) log.line("line " + std::to_string(i), t0 + 1s * i);
  EXPECT_EQ(out, (std::vector<std::string>{"line 0", "line 1", "line 2"}));
  // The count is due when the window that began with line 0 ends, and is written once.
  EXPECT_EQ(log.nextFlush(), t0 + 10s);
  log.flush(t0 + 9s);
  EXPECT_EQ(out.size(), 3u);
  log.flush(t0 + 10s);
  log.flush(t0 + 11s);
  EXPECT_EQ(out, (std::vector<std::string>{"line 0", "line 1", "line 2",
                                           "2 more lines about silent clients left out"}));
  EXPECT_EQ(log.nextFlush(), std::nullopt);

  // A line after the window starts a new one, with a new burst; a line that arrives late
  // writes the count of the window before it first.
  out.clear();
  log.line("a", t0 + 30s);
  log.line("b", t0 + 31s);
  log.line("c", t0 + 32s);
  log.line("d", t0 + 33s);
  log.line("e", t0 + 45s);
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b", "c",
                                           "1 more line about silent clients left out", "e"}));
  // At the end the count goes out at once; with nothing left out there is none.
  log.line("f", t0 + 46s);
  log.line("g", t0 + 47s);
  log.line("h", t0 + 48s);
  log.flush(t0 + 48s, true);
  EXPECT_EQ(out.back(), "1 more line about silent clients left out");
  out.clear();
  log.flush(t0 + 100s, true);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace chat_server
