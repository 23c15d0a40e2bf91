#include "toolkit/runloop/quit_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>

namespace toolkit {

namespace {

// How long the loop has to end after the first signal before the watcher calls onStall, and
// how long between later calls.
constexpr auto kFirstStall = std::chrono::milliseconds(1000);
constexpr auto kNextStall = std::chrono::milliseconds(500);

// A signal handler reaches nothing but globals: the write end of the pipe, made once.
int gSignalPipe[2] = {-1, -1};

void makeSignalPipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) gSignalPipe[0] = gSignalPipe[1] = -1;
  });
}

extern "C" void onQuitSignal(int signo) {
  int saved = errno;
  auto byte = static_cast<unsigned char>(signo);
  if (gSignalPipe[1] >= 0) {
    ssize_t ignored = write(gSignalPipe[1], &byte, 1);  // a full pipe already holds a signal
    (void)ignored;
  }
  errno = saved;
}

void route(int signo, struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signo, &action, previous);
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> onSignal, std::function<void()> onStall) {
  makeSignalPipe();
  route(SIGINT, &previous_[0]);
  route(SIGTERM, &previous_[1]);
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) stopPipe_[0] = stopPipe_[1] = -1;
  watcher_ = std::thread([this, onSignal = std::move(onSignal), onStall = std::move(onStall)] {
    pollfd fds[2] = {{gSignalPipe[0], POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    using Clock = std::chrono::steady_clock;
    // When onStall is next due: set by the first signal only, so that a stream of signals
    // cannot put it off.
    std::optional<Clock::time_point> stallAt;
    while (true) {
      int timeout = -1;
      if (stallAt && onStall) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*stallAt - Clock::now());
        timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
      }
      int ready = poll(fds, 2, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents & POLLIN) {
        unsigned char bytes[16];
        if (read(gSignalPipe[0], bytes, sizeof bytes) > 0) {
          if (!stallAt) stallAt = Clock::now() + kFirstStall;
          onSignal();
        }
      }
      if (stallAt && onStall && Clock::now() >= *stallAt) {
        onStall();
        stallAt = Clock::now() + kNextStall;
      }
    }
  });
}

QuitSignals::~QuitSignals() {
  if (stopPipe_[1] >= 0) {
    char byte = 0;
    ssize_t ignored = write(stopPipe_[1], &byte, 1);
    (void)ignored;
  }
  if (watcher_.joinable()) watcher_.join();
  sigaction(SIGINT, &previous_[0], nullptr);
  sigaction(SIGTERM, &previous_[1], nullptr);
  for (int fd : stopPipe_) {
    if (fd >= 0) close(fd);
  }
}

}  // namespace toolkit
