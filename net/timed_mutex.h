#pragma once

// A mutex whose lock can give up at a deadline, for the write lock of the connection.
// std::timed_mutex would do, but its timed wait goes through pthread_mutex_clocklock, which
// ThreadSanitizer does not follow; a condition variable over a flag is seen by it.

#include <condition_variable>
#include <mutex>

#include "net/deadline.h"

namespace net {

class TimedMutex {
 public:
  void lock() {
    std::unique_lock<std::mutex> l(mu_);
    free_.wait(l, [this] { return !held_; });
    held_ = true;
  }

  bool try_lock_until(Clock::time_point deadline) {
    std::unique_lock<std::mutex> l(mu_);
    if (!free_.wait_until(l, deadline, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }

  void unlock() {
    {
      std::lock_guard<std::mutex> l(mu_);
      held_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable free_;
  bool held_ = false;
};

}  // namespace net
