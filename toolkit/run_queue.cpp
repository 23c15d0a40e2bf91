#include "toolkit/run_queue.h"

#include <utility>

namespace toolkit {

void RunQueue::post(Task task) {
  std::unique_lock lock(mutex_);
  if (closed()) {
    lock.unlock();
    return;  // task is destroyed here, outside the lock
  }
  bool wasEmpty = tasks_.empty();
  tasks_.push_back(std::move(task));
  if (wasEmpty && waker_) waker_();
}

size_t RunQueue::drain() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    if (closed()) return 0;
    batch.swap(tasks_);
  }
  size_t ran = 0;
  while (!batch.empty() && !closed()) {
    Task task = std::move(batch.front());
    batch.pop_front();
    task();
    ++ran;
  }
  return ran;
}

void RunQueue::close() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_.store(true, std::memory_order_release);
    waker_ = nullptr;
    dropped.swap(tasks_);
  }
  // The dropped functions are destroyed outside the lock: their captures may post again.
}

void RunQueue::setWaker(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  if (closed()) return;
  waker_ = std::move(waker);
  if (waker_ && !tasks_.empty()) waker_();
}

}  // namespace toolkit
