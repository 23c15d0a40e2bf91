#include "toolkit/runloop/ui_driver.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace toolkit {

namespace {

struct Completion {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool ran = false;
};

// Marks the completion finished when the last copy of the queued function goes away, run or
// dropped, so a waiter never waits for a function that will not run.
struct FinishOnDestroy {
  std::shared_ptr<Completion> completion;
  ~FinishOnDestroy() {
    std::lock_guard lock(completion->mutex);
    completion->finished = true;
    completion->done.notify_all();
  }
};

}  // namespace

bool UiDriver::runAndWait(Task task) {
  if (onUiThread()) {
    task();
    return true;
  }
  auto completion = std::make_shared<Completion>();
  {
    // Made in place: a temporary FinishOnDestroy would mark the completion finished at once.
    std::shared_ptr<FinishOnDestroy> finisher(new FinishOnDestroy{completion});
    queue_.post([finisher, task = std::move(task)] {
      task();
      std::lock_guard lock(finisher->completion->mutex);
      finisher->completion->ran = true;
    });
  }
  std::unique_lock lock(completion->mutex);
  completion->done.wait(lock, [&] { return completion->finished; });
  return completion->ran;
}

}  // namespace toolkit
