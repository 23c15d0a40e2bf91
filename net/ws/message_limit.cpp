#include "net/ws/message_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace net::ws {

namespace {

// A byte count from a cgroup file ("max" and unreadable files give no limit).
uint64_t cgroupLimit(const char* path) {
  std::ifstream in(path);
  std::string word;
  if (!(in >> word) || word == "max") return UINT64_MAX;
  try {
    return std::stoull(word);
  } catch (...) {
    return UINT64_MAX;
  }
}

uint64_t rlimit(int resource) {
  struct rlimit rl {};
  if (getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return rl.rlim_cur;
}

uint64_t computeMemory() {
  uint64_t memory = UINT64_MAX;
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) memory = static_cast<uint64_t>(pages) * pageSize;
  memory = std::min({memory, rlimit(RLIMIT_AS), rlimit(RLIMIT_DATA),
                     cgroupLimit("/sys/fs/cgroup/memory.max"),
                     cgroupLimit("/sys/fs/cgroup/memory/memory.limit_in_bytes")});
  return memory;
}

}  // namespace

uint64_t memoryBound() {
  static const uint64_t memory = computeMemory();
  return memory;
}

uint64_t defaultMessageLimit() {
  // Never above the protocol's own bound of 2^63 - 1 bytes.
  return std::min<uint64_t>(memoryBound() / 16, INT64_MAX);
}

}  // namespace net::ws
