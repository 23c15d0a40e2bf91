#pragma once

// The UI thread's queue of work from any thread: unbounded, first in first out, drained by
// the UI loop one function at a time. Once closed (the window has closed) it drops what it
// holds and everything posted later.

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace toolkit {

class RunQueue {
 public:
  using Task = std::function<void()>;

  // Queues task, or drops it once the queue is closed. The waker runs only when the queue
  // goes from empty to non-empty, so a burst of posts costs the loop one wake-up.
  void post(Task task);

  // Runs, in order, every function queued when it starts, unless the queue is closed in
  // between. Functions queued meanwhile wait for the next call (their post wakes the loop
  // again), so a busy producer cannot keep the loop from its input. Returns how many ran.
  size_t drain();

  // Drops every queued function and refuses later ones; the waker is never called again.
  void close();
  bool closed() const { return closed_.load(std::memory_order_acquire); }

  // Called under the queue's lock, so close() also guarantees that no wake-up is under way.
  void setWaker(std::function<void()> waker);

 private:
  std::mutex mutex_;
  std::deque<Task> tasks_;
  std::function<void()> waker_;
  std::atomic<bool> closed_{false};
};

}  // namespace toolkit
