// Where the unread rule stands as the window is left and activated again, and when it goes.

#include "toolkit/unread_rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using toolkit::UnreadRule;
using namespace std::chrono_literals;

TEST(UnreadRule, MarksWhatCameWhileAwayUntilFiveSecondsActive) {
  enum Kind { Leave, Come, Tick };
  const struct {
    Kind kind;
    int seconds;  // the clock
    size_t size;  // the log's bytes
    std::optional<size_t> rule;
  } steps[] = {
      {Come, 0, 10, std::nullopt},  // the window shows
      {Leave, 1, 10, std::nullopt},
      {Tick, 2, 30, 10},  // lines arrive while away
      {Come, 3, 30, 10},
      {Tick, 7, 40, 10},   // not yet 5 s back
      {Leave, 7, 40, 10},  // away again: the rule stays put
      {Come, 9, 50, 10},
      {Tick, 13, 50, 10},            // counted again from this activation
      {Tick, 14, 50, std::nullopt},  // 5 s active: it goes
      {Leave, 15, 50, std::nullopt},
      {Come, 16, 50, std::nullopt},  // nothing came
      {Tick, 17, 60, std::nullopt},  // a line that comes while active is read
      {Leave, 18, 0, std::nullopt},
      {Tick, 19, 20, std::nullopt},  // an empty log: no boundary
  };
  UnreadRule rule;
  const auto t0 = UnreadRule::Clock::now();
  for (const auto& s : steps) {
    SCOPED_TRACE(s.seconds);
    const auto now = t0 + std::chrono::seconds(s.seconds);
    if (s.kind == Leave) rule.deactivated(s.size);
    if (s.kind == Come) rule.activated(now, s.size);
    rule.tick(now);
    EXPECT_EQ(rule.at(s.size), s.rule);
  }
}

}  // namespace
