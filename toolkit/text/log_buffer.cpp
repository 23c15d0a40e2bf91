#include "toolkit/text/log_buffer.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace toolkit {

namespace {

size_t roundUp(size_t n, size_t step) { return (n + step - 1) / step * step; }

size_t defaultReserve() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  size_t memory = pages > 0 && pageSize > 0 ? static_cast<size_t>(pages) * pageSize : 0;
  return std::max(memory / 8, size_t{64} << 20);
}

// Address space that nothing may touch yet, starting on a commit step, or null. Huge pages
// are not asked for (MADV_HUGEPAGE): where the kernel gives them, the first write to each
// one clears 2 MiB inside the fault, on the UI thread, and measured here that cost the UI
// thread more than the doubling string did (0.61 s against 0.49 s of CPU for a log of
// 2,000,000 lines, where normal pages took 0.38 s). A kernel that backs everything with huge
// pages does so all the same; the aligned start lets it use them from the first byte.
char* reserveSpace(size_t bytes) {
  constexpr size_t step = LogBuffer::kCommitStep;
  void* p =
      mmap(nullptr, bytes + step, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  char* const mapped = static_cast<char*>(p);
  char* const start = reinterpret_cast<char*>(roundUp(reinterpret_cast<uintptr_t>(mapped), step));
  if (start != mapped) munmap(mapped, static_cast<size_t>(start - mapped));
  if (const size_t tail = step - static_cast<size_t>(start - mapped); tail > 0) {
    munmap(start + bytes, tail);
  }
  return start;
}

// Makes [from, to) usable and, where the kernel can, backs it at once: one call for the
// step's pages, where a fault for each as it is first written costs more. An older kernel
// refuses it and faults them in. Whether it backed them.
bool makeUsable(char* from, size_t bytes) {
  if (mprotect(from, bytes, PROT_READ | PROT_WRITE) != 0) throw std::bad_alloc();
#ifdef MADV_POPULATE_WRITE
  return madvise(from, bytes, MADV_POPULATE_WRITE) == 0;
#else
  return false;
#endif
}

// A text this long is growing: the steps after it are backed ahead, this many.
constexpr size_t kAheadFrom = 2 * LogBuffer::kCommitStep;
constexpr size_t kAheadSteps = 2;

}  // namespace

// Most of what a fast-growing log costs in memory is the kernel clearing its pages (a third
// of the UI thread's time in a stream of 2M messages of 80 bytes). This thread does it for
// the steps after the committed ones while the text fills them, so the UI thread finds them
// backed. It touches no byte of the text: it only makes pages usable and backs them, which
// leaves their contents as they are, and it is stopped before the pages move.
class LogBuffer::Ahead {
 public:
  explicit Ahead(char* data) : data_(data), thread_([this] { run(); }) {
    pthread_setname_np(thread_.native_handle(), "log memory");
  }
  ~Ahead() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  // Where the bytes made usable from the start on end.
  size_t ready() {
    std::lock_guard lock(mutex_);
    return ready_;
  }
  // Asks for [from, to) to be made usable, from will have been already.
  void prepare(size_t from, size_t to) {
    {
      std::lock_guard lock(mutex_);
      if (to <= wanted_ || refused_) return;
      from_ = std::max(from, ready_);
      wanted_ = to;
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stop_ || wanted_ > ready_; });
      if (stop_) return;
      const size_t from = std::max(from_, ready_);
      const size_t to = wanted_;
      lock.unlock();
      const bool backed = makeUsable(data_ + from, to - from);
      lock.lock();
      ready_ = std::max(ready_, to);
      // A kernel that cannot back pages ahead leaves them to fault in as they are written.
      refused_ = !backed;
    }
  }

  char* const data_;
  std::mutex mutex_;
  std::condition_variable wake_;
  size_t from_ = 0;
  size_t wanted_ = 0;
  size_t ready_ = 0;
  bool refused_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

LogBuffer::LogBuffer(size_t reserveBytes) {
  reserve(roundUp(reserveBytes != 0 ? reserveBytes : defaultReserve(), kCommitStep));
}

LogBuffer::~LogBuffer() {
  ahead_.reset();
  if (data_ != nullptr) munmap(data_, reserved_);
}

void LogBuffer::reserve(size_t bytes) {
  for (; bytes >= kCommitStep; bytes = roundUp(bytes / 2, kCommitStep)) {
    if (char* p = reserveSpace(bytes)) {
      data_ = p;
      reserved_ = bytes;
      return;
    }
    if (bytes == kCommitStep) break;
  }
  throw std::bad_alloc();
}

void LogBuffer::commit(size_t bytes) {
  // Pages are made usable a step at a time, here unless the thread ahead has made them so.
  const size_t target = std::min(roundUp(bytes, kCommitStep), reserved_);
  const size_t ready = std::max(committed_, ahead_ ? ahead_->ready() : 0);
  if (target > ready) makeUsable(data_ + ready, target - ready);
  committed_ = target;
  if (committed_ >= kAheadFrom && committed_ < reserved_) {
    if (!ahead_) ahead_ = std::make_unique<Ahead>(data_);
    ahead_->prepare(committed_, std::min(committed_ + kAheadSteps * kCommitStep, reserved_));
  }
}

void LogBuffer::grow(size_t needed) {
  // The thread ahead stops first: what it made usable past the committed pages goes with the
  // rest of the old reservation, and it starts again on the new one.
  ahead_.reset();
  // A larger reservation, and the committed pages moved to its start by the kernel: their
  // page tables move, their bytes stay where they are in memory.
  size_t bytes = reserved_;
  while (bytes < needed) bytes *= 2;
  char* p = reserveSpace(bytes);
  if (p == nullptr) throw std::bad_alloc();
  if (committed_ > 0) {
    void* moved = mremap(data_, committed_, committed_, MREMAP_MAYMOVE | MREMAP_FIXED, p);
    if (moved == MAP_FAILED) {
      munmap(p, bytes);
      throw std::bad_alloc();
    }
  }
  munmap(data_ + committed_, reserved_ - committed_);
  data_ = p;
  reserved_ = bytes;
}

void LogBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  const size_t needed = size_ + bytes.size();
  if (needed > committed_) {
    if (needed > reserved_) grow(needed);
    commit(needed);
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ = needed;
}

void LogBuffer::assign(std::string_view bytes) {
  size_ = 0;
  append(bytes);
}

}  // namespace toolkit
