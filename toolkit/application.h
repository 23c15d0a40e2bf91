#pragma once

// The application object: its UI driver hands work to the UI thread, and quit() ends the UI
// loop from any thread. It needs no display, so the log and its queue work without one.

#include <atomic>

#include "toolkit/ui_driver.h"

namespace toolkit {

class Application {
 public:
  // Made on the process's initial thread, which becomes the UI thread.
  Application() = default;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  UiDriver& driver() { return driver_; }

  // Ends the UI loop soon, from any thread (the signal watcher, a test).
  void quit();
  bool quitRequested() const { return quit_.load(std::memory_order_acquire); }

 private:
  UiDriver driver_;
  std::atomic<bool> quit_{false};
};

}  // namespace toolkit
