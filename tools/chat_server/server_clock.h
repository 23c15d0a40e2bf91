#pragma once

// The server's clock as a wire time: the current instant with nanoseconds, given in the
// machine's local UTC offset.

#include <cstdint>

#include "protocol/time_value.h"

namespace chat_server {

// Seconds from 0001-01-01T00:00:00Z to the Unix epoch.
constexpr int64_t kUnixEpochSeconds = 62135596800;

// A wire time from Unix seconds, nanoseconds and a UTC offset.
protocol::TimeValue timeFromUnix(int64_t unixSeconds, int32_t nanos, int32_t offsetSeconds);

protocol::TimeValue localNow();

}  // namespace chat_server
