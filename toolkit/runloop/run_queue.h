#pragma once

// The UI thread's queue of work from any thread: unbounded, first in first out, drained by
// the UI loop one entry at a time. Once closed (the window has closed) it drops what it
// holds and everything posted later.
//
// Besides functions it carries text for a consumer on the UI thread (the log): text posted
// for the same consumer with nothing else posted in between is joined into one entry, so a
// burst of small pieces costs the poster a copy into a buffer the queue keeps from entry to
// entry, and the UI thread one call for the whole burst. Beside its text a piece may carry
// ranges of it (which of its lines continue a piece, for the log): joined, they are moved by
// the length of the text before them, so they still name the same bytes.

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_range.h"

namespace toolkit {

// Where posted text goes on the UI thread: consume(first, second, text, ranges) with the
// pieces joined in the order they were posted, and their ranges, in order, relative to the
// joined text. Two consumers are the same when all three members are; the pointers are the
// consumer's own (the log's label and its scroll view).
struct TextConsumer {
  void (*consume)(void* first, void* second, std::string_view text,
                  std::span<const base::ByteRange> ranges) = nullptr;
  void* first = nullptr;
  void* second = nullptr;
  bool operator==(const TextConsumer&) const = default;
};

class RunQueue {
 public:
  using Task = std::function<void()>;

  RunQueue() = default;
  RunQueue(const RunQueue&) = delete;
  RunQueue& operator=(const RunQueue&) = delete;

  // Queues task, or drops it once the queue is closed. The waker runs only when the queue
  // goes from empty to non-empty while the loop may be waiting (see readyToWait), so a
  // burst of posts, or a stream of them while the loop is busy, costs at most one wake-up.
  void post(Task task);

  // Queues text for consumer, or drops it once the queue is closed. When the last entry
  // queued is text for the same consumer and holds less than kJoinedTextBytes, text joins
  // it; otherwise it starts a new entry after everything queued so far. Each piece counts as
  // one function run. ranges, relative to text, reach the consumer relative to the joined
  // text.
  void postText(const TextConsumer& consumer, std::string_view text,
                std::span<const base::ByteRange> ranges = {});

  // How much text one entry gathers before the next piece starts another: while the UI thread
  // is behind, a single entry would grow by doubling, and the poster would copy everything
  // queued at every step (into fresh pages); in entries of this size it copies each piece once.
  static constexpr size_t kJoinedTextBytes = size_t{1} << 20;

  // Runs, in order, every entry queued when it starts, unless the queue is closed in
  // between. Entries queued meanwhile wait for the next call (the loop finds them before it
  // waits again), so a busy producer cannot keep the loop from its input. Returns how many
  // functions and pieces of text ran.
  size_t drain();

  // The loop asks this right before it waits for events. False when something is queued
  // (or the queue is closed): the loop must not wait, but look again after its other work.
  // True when nothing is: the next post wakes the loop. Between a wake-up and this call the
  // loop is known to come back to the queue, so posts meanwhile cost no wake-up (in the
  // window, no system call per piece of log text while the loop keeps up).
  bool readyToWait();
  // Whether nothing is queued (or the queue is closed), without readyToWait's change: a loop
  // that means to come back to the queue soon anyway keeps the posts meanwhile from waking it.
  bool empty();

  // Drops every queued entry and refuses later ones; the waker is never called again.
  void close();
  bool closed() const { return closed_.load(std::memory_order_acquire); }

  // Called under the queue's lock, so close() also guarantees that no wake-up is under way.
  void setWaker(std::function<void()> waker);

 private:
  // A function, or text for a consumer. Entries are slots that are used again: a slot's
  // text keeps its capacity, so posting text allocates nothing once the buffers have grown
  // to the size of a burst.
  struct Entry {
    bool isText = false;
    Task task;
    TextConsumer consumer;
    std::string text;
    std::vector<base::ByteRange> ranges;
    size_t pieces = 0;
  };
  // Queued entries are slots[0, used).
  struct Entries {
    std::vector<Entry> items;
    size_t used = 0;
  };

  static Entries take(Entries& from);
  Entry& nextSlot();  // under the lock
  void wakeLocked();  // under the lock: runs the waker unless a wake-up is outstanding

  std::mutex mutex_;
  Entries queued_;
  Entries spare_;  // the slots of the last batch drained, handed back for the next one
  std::function<void()> waker_;
  // The waker has run and the loop has not yet come back to readyToWait.
  bool wakeSent_ = false;
  std::atomic<bool> closed_{false};
};

}  // namespace toolkit
