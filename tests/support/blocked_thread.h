#pragma once

// Whether a thread of this process is blocked waiting for a descriptor: what a test waits for
// before it ends a read that must be blocked by then (to show that ending it wakes the read).

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace testsupport {

// Waits until thread tid (a gettid() of this process) sits in poll or ppoll, at most limit.
inline bool waitBlockedInPoll(pid_t tid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  while (std::chrono::steady_clock::now() < until) {
    // The number of the system call the thread is blocked in, or "running".
    std::ifstream in(path);
    long number = -1;
    if (in >> number) {
#ifdef SYS_poll
      if (number == SYS_poll) return true;
#endif
      if (number == SYS_ppoll) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace testsupport
