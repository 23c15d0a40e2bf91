/*
 * Turns a steady-clock deadline into the int that poll() takes.
 */
#include "net/deadline.h"

#include <climits>

namespace net {

int pollTimeoutMs(const Deadline& deadline) {
  if (!deadline) return -1;
  // Rounding up keeps 0.3 ms left as 1, not an early 0.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

}  // namespace net
