#include "toolkit/runloop/run_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "toolkit/runloop/ui_driver.h"

// Heap allocations made on this thread while counting is on.
thread_local bool countingAllocations = false;
thread_local size_t allocations = 0;

// The replacements pair malloc with free, which the compiler cannot see through inlining.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  if (countingAllocations) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace toolkit {
namespace {

TEST(RunQueue, RunsInOrderAndLeavesWhatIsQueuedMeanwhileForTheNextWakeUp) {
  RunQueue queue;
  int wakes = 0;
  queue.setWaker([&] { ++wakes; });
  std::vector<int> order;
  queue.post([&] {
    order.push_back(1);
    queue.post([&] { order.push_back(3); });
  });
  queue.post([&] { order.push_back(2); });
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(queue.drain(), 2u);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // The function queued while draining costs no wake-up: the loop finds it before it waits.
  EXPECT_EQ(wakes, 1);
  EXPECT_FALSE(queue.readyToWait());
  EXPECT_EQ(queue.drain(), 1u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(queue.readyToWait());
  queue.post([] {});
  EXPECT_EQ(wakes, 2);
}

TEST(RunQueue, WakesOnlyWhenItStopsBeingEmpty) {
  RunQueue queue;
  int wakes = 0;
  queue.post([] {});  // queued before a loop runs: the waker is told once it is set
  queue.setWaker([&] { ++wakes; });
  EXPECT_EQ(wakes, 1);
  for (int i = 0; i < 100; ++i) queue.post([] {});
  EXPECT_EQ(wakes, 1);
  queue.drain();
  EXPECT_TRUE(queue.empty());  // looked at without asking to wait
  queue.post([] {});           // the loop has not waited since its wake-up
  EXPECT_EQ(wakes, 1);
  EXPECT_FALSE(queue.empty());
  queue.drain();
  ASSERT_TRUE(queue.readyToWait());
  queue.post([] {});
  EXPECT_EQ(wakes, 2);
  queue.post([] {});
  EXPECT_EQ(wakes, 2);
}

// A loop that waits only when readyToWait lets it, as the window's loop does, misses no post:
// every function runs, and the posts cost far fewer wake-ups than there are functions.
TEST(RunQueue, ALoopThatWaitsOnlyWhenReadyMissesNoPost) {
  RunQueue queue;
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
  size_t wakes = 0;
  queue.setWaker([&] {
    std::lock_guard<std::mutex> lock(mu);
    woken = true;
    ++wakes;
    cv.notify_one();
  });
  constexpr size_t kPosts = 20000;
  std::atomic<size_t> ran{0};
  std::thread producer([&] {
    for (size_t i = 0; i < kPosts; ++i) {
      queue.post([&] { ran.fetch_add(1, std::memory_order_relaxed); });
      if (i % 64 == 0) std::this_thread::yield();
    }
  });
  while (ran.load() < kPosts) {
    if (queue.readyToWait()) {
      std::unique_lock<std::mutex> lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return woken; }))
          << "a post did not wake the waiting loop; " << ran.load() << " ran";
      woken = false;
    }
    queue.drain();
  }
  producer.join();
  EXPECT_EQ(ran.load(), kPosts);
  EXPECT_LT(wakes, kPosts);
}

TEST(RunQueue, CloseDropsQueuedAndLaterFunctions) {
  RunQueue queue;
  int wakes = 0;
  queue.setWaker([&] { ++wakes; });
  bool ran = false;
  queue.post([&] { ran = true; });
  queue.close();
  queue.post([&] { ran = true; });
  EXPECT_EQ(queue.drain(), 0u);
  EXPECT_FALSE(ran);
  EXPECT_EQ(wakes, 1);
}

TEST(RunQueue, KeepsEachThreadsOrderUnderConcurrentPosts) {
  RunQueue queue;
  constexpr int kThreads = 4, kEach = 5000;
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) queue.post([&, t, i] { seen[t].push_back(i); });
    });
  }
  size_t ran = 0;
  while (ran < static_cast<size_t>(kThreads * kEach)) ran += queue.drain();
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i);
  }
}

// A consumer that records each call it gets as "name:text".
struct Recorder {
  std::vector<std::string> calls;
  static void consume(void* recorder, void* name, std::string_view text,
                      std::span<const base::ByteRange>) {
    static_cast<Recorder*>(recorder)->calls.push_back(*static_cast<std::string*>(name) + ":" +
                                                      std::string(text));
  }
};

TEST(RunQueue, TextForOneConsumerJoinsUntilSomethingElseIsQueued) {
  RunQueue queue;
  int wakes = 0;
  queue.setWaker([&] { ++wakes; });
  Recorder recorder;
  std::string a = "a", b = "b";
  TextConsumer toA{&Recorder::consume, &recorder, &a};
  TextConsumer toB{&Recorder::consume, &recorder, &b};
  queue.postText(toA, "1");
  queue.postText(toA, "");
  queue.postText(toA, "2");
  queue.postText(toB, "3");
  queue.postText(toA, "4");
  queue.post([&] { recorder.calls.push_back("task"); });
  queue.postText(toA, "5");
  queue.postText(toA, "6");
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(queue.drain(), 8u);  // every piece and the task
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"a:12", "b:3", "a:4", "task", "a:56"}));
  // The buffers are used again: nothing of the last burst shows in the next one.
  ASSERT_TRUE(queue.readyToWait());
  queue.postText(toA, "7");
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(queue.drain(), 1u);
  EXPECT_EQ(recorder.calls.back(), "a:7");
}

// While the UI thread is behind, text gathers in entries of about kJoinedTextBytes, not in
// one that grows without end: the same text, in order, in a few calls.
TEST(RunQueue, TextJoinsInEntriesOfBoundedSize) {
  RunQueue queue;
  queue.setWaker([] {});
  std::vector<std::string> calls;
  TextConsumer consumer{
      [](void* out, void*, std::string_view text, std::span<const base::ByteRange>) {
        static_cast<std::vector<std::string>*>(out)->emplace_back(text);
      },
      &calls, nullptr};
  const size_t half = RunQueue::kJoinedTextBytes / 2;
  const std::string a(half, 'a'), b(half, 'b'), c(1, 'c'), d(half, 'd');
  for (const std::string* piece : {&a, &b, &c, &d}) queue.postText(consumer, *piece);
  EXPECT_EQ(queue.drain(), 4u);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0] == a + b);
  EXPECT_TRUE(calls[1] == c + d);
}

// Ranges posted beside text still name the same bytes once their pieces are joined, and nothing
// of one entry's ranges shows in a later one that reuses its slot.
TEST(RunQueue, JoinedPiecesKeepTheirRanges) {
  RunQueue queue;
  struct Seen {
    std::string text;
    std::vector<std::string> ranges;  // the bytes each names
  };
  std::vector<Seen> seen;
  TextConsumer consumer{
      [](void* s, void*, std::string_view text, std::span<const base::ByteRange> ranges) {
        Seen& got = static_cast<std::vector<Seen>*>(s)->emplace_back();
        got.text = text;
        for (const base::ByteRange& r : ranges)
          got.ranges.emplace_back(text.substr(r.begin, r.end - r.begin));
      },
      &seen, nullptr};
  const base::ByteRange afterFirstLine[] = {{2, 4}};
  const base::ByteRange lastTwoLines[] = {{2, 6}};
  queue.postText(consumer, "a\nb\n", afterFirstLine);
  queue.postText(consumer, "c\n");
  queue.postText(consumer, "d\ne\nf\n", lastTwoLines);
  queue.post([] {});
  queue.postText(consumer, "g\nh\n", afterFirstLine);
  EXPECT_EQ(queue.drain(), 5u);
  queue.postText(consumer, "i\n");
  EXPECT_EQ(queue.drain(), 1u);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].text, "a\nb\nc\nd\ne\nf\n");
  EXPECT_EQ(seen[0].ranges, (std::vector<std::string>{"b\n", "e\nf\n"}));
  EXPECT_EQ(seen[1].text, "g\nh\n");
  EXPECT_EQ(seen[1].ranges, (std::vector<std::string>{"h\n"}));
  EXPECT_EQ(seen[2].text, "i\n");
  EXPECT_TRUE(seen[2].ranges.empty());
}

TEST(RunQueue, BurstsOfTextAllocateNothingOnceTheBuffersHaveGrown) {
  RunQueue queue;
  queue.setWaker([] {});
  size_t consumed = 0;
  int sink = 0;
  TextConsumer consumer{
      [](void* n, void*, std::string_view text, std::span<const base::ByteRange>) {
        *static_cast<size_t*>(n) += text.size();
      },
      &consumed, &sink};
  const std::string piece(80, 'p');
  auto burst = [&] {
    for (int i = 0; i < 100; ++i) queue.postText(consumer, piece);
    queue.post([] {});
    queue.postText(consumer, piece);
    queue.drain();
  };
  burst();
  burst();
  countingAllocations = true;
  burst();
  countingAllocations = false;
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(consumed, 3 * 101 * piece.size());
}

TEST(RunQueue, TextPostedWhileItsEntryRunsWaitsForTheNextDrain) {
  RunQueue queue;
  int wakes = 0;
  queue.setWaker([&] { ++wakes; });
  std::vector<std::string> seen;
  struct Echo {
    RunQueue* queue;
    std::vector<std::string>* seen;
    static void consume(void* self, void*, std::string_view text,
                        std::span<const base::ByteRange>) {
      auto* echo = static_cast<Echo*>(self);
      echo->seen->emplace_back(text);
      if (text.size() < 3) echo->queue->postText({&Echo::consume, self, nullptr}, "later");
    }
  } echo{&queue, &seen};
  queue.postText({&Echo::consume, &echo, nullptr}, "ab");
  EXPECT_EQ(queue.drain(), 1u);
  EXPECT_EQ(seen, (std::vector<std::string>{"ab"}));
  EXPECT_EQ(wakes, 1);
  EXPECT_FALSE(queue.readyToWait());
  EXPECT_EQ(queue.drain(), 1u);
  EXPECT_EQ(seen, (std::vector<std::string>{"ab", "later"}));
}

TEST(RunQueue, CloseWhileDrainingDropsTheRestAndLaterText) {
  RunQueue queue;
  Recorder recorder;
  std::string a = "a";
  TextConsumer toA{&Recorder::consume, &recorder, &a};
  queue.postText(toA, "1");
  queue.post([&] { queue.close(); });
  queue.postText(toA, "2");
  EXPECT_EQ(queue.drain(), 2u);
  queue.postText(toA, "3");
  EXPECT_EQ(queue.drain(), 0u);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"a:1"}));
}

TEST(UiDriver, RunAndWaitRunsOnTheUiThreadAndReturnsWhenDone) {
  UiDriver driver;
  std::thread::id ranOn;
  std::atomic<bool> returned{false};
  bool result = false;
  std::thread caller([&] {
    result = driver.runAndWait([&] { ranOn = std::this_thread::get_id(); });
    returned = true;
  });
  while (driver.runPending() == 0) std::this_thread::yield();
  caller.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(result);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  // On the UI thread itself it runs at once.
  bool inline_ran = false;
  EXPECT_TRUE(driver.runAndWait([&] { inline_ran = true; }));
  EXPECT_TRUE(inline_ran);
}

TEST(UiDriver, RunAndWaitReturnsFalseWhenTheWindowClosesFirst) {
  UiDriver driver;
  std::atomic<bool> posted{false};
  bool result = true;
  std::thread caller([&] {
    posted = true;
    result = driver.runAndWait([] { FAIL() << "must not run"; });
  });
  while (!posted) std::this_thread::yield();
  driver.queue().close();
  caller.join();
  EXPECT_FALSE(result);
}

}  // namespace
}  // namespace toolkit
