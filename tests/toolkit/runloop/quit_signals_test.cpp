// The signal watcher: a signal reaches it, and a loop that does not end after one is told so
// however often the signal comes again.

#include "toolkit/runloop/quit_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace toolkit {
namespace {

using namespace std::chrono_literals;

TEST(QuitSignals, AStallIsToldAlthoughTheSignalKeepsComing) {
  std::atomic<int> signals{0};
  std::atomic<int> stalls{0};
  {
    QuitSignals watcher([&] { ++signals; }, [&] { ++stalls; });
    // A signal every 200 ms for 2.4 s: fewer than a second apart each time.
    for (int i = 0; i < 12; ++i) {
      ASSERT_EQ(raise(i % 2 == 0 ? SIGTERM : SIGINT), 0);
      std::this_thread::sleep_for(200ms);
    }
    EXPECT_GE(stalls.load(), 1) << "the stall was put off by the later signals";
    EXPECT_GE(signals.load(), 1);
  }
  // Once it is gone, nothing more is called.
  const int before = stalls.load();
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(stalls.load(), before);
}

TEST(QuitSignals, NoStallWithoutASignal) {
  std::atomic<int> stalls{0};
  QuitSignals watcher([] {}, [&] { ++stalls; });
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(stalls.load(), 0);
}

}  // namespace
}  // namespace toolkit
