#pragma once

// The interrupt (SIGINT) and termination (SIGTERM) signals while the UI loop runs. The
// handlers only write a byte to a pipe, which is async-signal-safe; a watcher thread reads
// it and tells the application to quit.

#include <signal.h>

#include <functional>
#include <thread>

namespace toolkit {

// While it lives, SIGINT and SIGTERM call onSignal on the watcher thread. When it still lives
// a second after the first signal (the loop has not ended: the UI thread is held somewhere),
// onStall is called on the watcher, and again every half second after; later signals do not
// put it off. onStall may end the process. The end of the object stops the watcher (waiting
// for an onStall under way) and puts back the handling that was there before.
class QuitSignals {
 public:
  explicit QuitSignals(std::function<void()> onSignal, std::function<void()> onStall = {});
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  int stopPipe_[2] = {-1, -1};
  std::thread watcher_;
  struct sigaction previous_[2] = {};  // of SIGINT and SIGTERM
};

}  // namespace toolkit
