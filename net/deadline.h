#pragma once

#include <chrono>
#include <optional>

namespace net {

using Clock = std::chrono::steady_clock;

// A point in time by which an operation must finish; an empty Deadline waits for ever.
using Deadline = std::optional<Clock::time_point>;

inline Deadline deadlineIn(Clock::duration d) { return Clock::now() + d; }

// Milliseconds left until the deadline, for poll(): -1 when there is none, 0 once it has passed.
int pollTimeoutMs(const Deadline& deadline);

}  // namespace net
