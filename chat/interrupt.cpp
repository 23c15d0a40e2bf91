#include "chat/interrupt.h"

#include <signal.h>

#include <atomic>

namespace chat {

namespace {

// A signal handler can only reach state that outlives every call: this one slot is that
// state. A lock-free atomic is safe to touch from the handler.
std::atomic<int> queued{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void queueSignal(int sig) {
  int empty = 0;
  // Room for one: a second interrupt while one waits is dropped.
  queued.compare_exchange_strong(empty, sig);
}

}  // namespace

void routeInterruptToQueue() {
  struct sigaction sa {};
  sa.sa_handler = queueSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
}

int queuedInterrupt() { return queued.load(); }

}  // namespace chat
