/*
 * Reads the system's real-time clock with the machine's current UTC offset and moves its seconds
 * to a count that starts at year 1.
 */
#include "tools/chat_server/server_clock.h"

#include <time.h>

namespace chat_server {

protocol::TimeValue timeFromUnix(int64_t unixSeconds, int32_t nanos, int32_t offsetSeconds) {
  // Unix second 0 becomes 62135596800; the offset travels beside the seconds and is not added to
  // them.
  return {unixSeconds + kUnixEpochSeconds, nanos, offsetSeconds};
}

protocol::TimeValue localNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  return timeFromUnix(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec),
                      static_cast<int32_t>(local.tm_gmtoff));
}

}  // namespace chat_server
