#pragma once

#include <chrono>
#include <optional>

namespace net {

using Clock = std::chrono::steady_clock;

// A point in time by which an operation must finish; an empty Deadline waits for ever.
using Deadline = std::optional<Clock::time_point>;

inline Deadline deadlineIn(Clock::duration d) { return Clock::now() + d; }

// How long the reader thread's own writes may take: a control frame (the wait for the write
// lock and the write together), and the records that reading itself makes.
inline constexpr Clock::duration kControlDeadline = std::chrono::seconds(1);

// Milliseconds left until the deadline, for poll(): -1 when there is none, 0 once it has passed.
int pollTimeoutMs(const Deadline& deadline);

}  // namespace net
