#include "toolkit/runloop/run_queue.h"

#include <utility>

namespace toolkit {

namespace {

// What a drained batch's slots may keep of their text buffers for the next bursts, in bytes,
// and how many slots a batch may have for them to be kept at all; beyond that the memory
// goes back to the allocator.
constexpr size_t kKeptTextBytes = size_t{8} << 20;
constexpr size_t kKeptSlots = 1024;

}  // namespace

RunQueue::Entries RunQueue::take(Entries& from) {
  Entries out{std::move(from.items), from.used};
  from.items.clear();
  from.used = 0;
  return out;
}

void RunQueue::wakeLocked() {
  if (wakeSent_ || !waker_) return;
  wakeSent_ = true;
  waker_();
}

bool RunQueue::readyToWait() {
  std::lock_guard lock(mutex_);
  if (closed() || queued_.used > 0) return false;
  wakeSent_ = false;
  return true;
}

bool RunQueue::empty() {
  std::lock_guard lock(mutex_);
  return closed() || queued_.used == 0;
}

RunQueue::Entry& RunQueue::nextSlot() {
  if (queued_.used == queued_.items.size()) queued_.items.emplace_back();
  return queued_.items[queued_.used++];
}

void RunQueue::post(Task task) {
  std::unique_lock lock(mutex_);
  if (closed()) {
    lock.unlock();
    return;  // task is destroyed here, outside the lock
  }
  Entry& entry = nextSlot();
  entry.isText = false;
  entry.task = std::move(task);
  if (queued_.used == 1) wakeLocked();
}

void RunQueue::postText(const TextConsumer& consumer, std::string_view text,
                        std::span<const base::ByteRange> ranges) {
  std::lock_guard lock(mutex_);
  if (closed()) return;
  auto addRanges = [ranges](Entry& entry) {
    const size_t at = entry.text.size();
    for (const base::ByteRange& r : ranges) entry.ranges.push_back({at + r.begin, at + r.end});
  };
  if (queued_.used > 0) {
    Entry& last = queued_.items[queued_.used - 1];
    if (last.isText && last.consumer == consumer && last.text.size() < kJoinedTextBytes) {
      addRanges(last);
      last.text.append(text);
      ++last.pieces;
      return;
    }
  }
  Entry& entry = nextSlot();
  entry.isText = true;
  entry.consumer = consumer;
  entry.text.clear();
  entry.ranges.clear();
  addRanges(entry);
  entry.text.assign(text);
  entry.pieces = 1;
  if (queued_.used == 1) wakeLocked();
}

size_t RunQueue::drain() {
  Entries batch;
  {
    std::lock_guard lock(mutex_);
    if (closed() || queued_.used == 0) return 0;
    batch = take(queued_);
    queued_ = take(spare_);
  }
  size_t ran = 0;
  for (size_t i = 0; i < batch.used && !closed(); ++i) {
    Entry& entry = batch.items[i];
    if (entry.isText) {
      entry.consumer.consume(entry.consumer.first, entry.consumer.second, entry.text, entry.ranges);
      ran += entry.pieces;
    } else {
      // Destroyed as soon as it has run, as a waiter in runAndWait expects.
      Task task = std::exchange(entry.task, nullptr);
      task();
      ++ran;
    }
  }
  // What did not run because the queue closed is dropped here, outside the lock.
  size_t keptText = 0;
  for (size_t i = 0; i < batch.used; ++i) {
    Entry& entry = batch.items[i];
    entry.task = nullptr;
    entry.text.clear();
    entry.ranges.clear();
    const size_t kept = entry.text.capacity() + entry.ranges.capacity() * sizeof(base::ByteRange);
    keptText += kept;
    if (keptText > kKeptTextBytes) {
      keptText -= kept;
      std::string().swap(entry.text);
      std::vector<base::ByteRange>().swap(entry.ranges);
    }
  }
  batch.used = 0;
  if (batch.items.size() <= kKeptSlots) {
    std::lock_guard lock(mutex_);
    if (!closed() && spare_.items.empty()) spare_ = take(batch);
  }
  return ran;
}

void RunQueue::close() {
  Entries dropped;
  Entries spare;
  {
    std::lock_guard lock(mutex_);
    closed_.store(true, std::memory_order_release);
    waker_ = nullptr;
    dropped = take(queued_);
    spare = take(spare_);
  }
  // The dropped functions are destroyed outside the lock: their captures may post again.
}

void RunQueue::setWaker(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  if (closed()) return;
  waker_ = std::move(waker);
  wakeSent_ = false;
  if (queued_.used > 0) wakeLocked();
}

}  // namespace toolkit
