#pragma once

// The application's UI driver: hands functions to the UI thread, with or without waiting for
// them to run there.

#include <functional>
#include <string_view>
#include <thread>

#include "toolkit/runloop/run_queue.h"

namespace toolkit {

class UiDriver {
 public:
  using Task = std::function<void()>;

  // The thread that makes the driver is the UI thread.
  UiDriver() : uiThread_(std::this_thread::get_id()) {}

  bool onUiThread() const { return std::this_thread::get_id() == uiThread_; }

  // Queues task for the UI thread and returns at once, from any thread.
  void runLater(Task task) { queue_.post(std::move(task)); }

  // Queues text for consumer on the UI thread and returns at once, from any thread; text
  // posted for the same consumer with nothing queued in between reaches it in one call.
  // ranges go with it as RunQueue::postText says.
  void runTextLater(const TextConsumer& consumer, std::string_view text,
                    std::span<const base::ByteRange> ranges = {}) {
    queue_.postText(consumer, text, ranges);
  }

  // Runs task on the UI thread and waits until it has run; on the UI thread itself it runs at
  // once. Returns false when the task was dropped because the window has closed. Called from
  // another thread before the loop runs, it waits until the loop runs.
  bool runAndWait(Task task);

  // Runs the queued functions on the UI thread (the UI loop calls it; so may a test that has
  // no loop). Returns how many ran.
  size_t runPending() { return queue_.drain(); }

  RunQueue& queue() { return queue_; }

 private:
  std::thread::id uiThread_;
  RunQueue queue_;
};

}  // namespace toolkit
