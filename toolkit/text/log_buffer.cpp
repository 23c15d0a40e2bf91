#include "toolkit/text/log_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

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

}  // namespace

LogBuffer::LogBuffer(size_t reserveBytes) {
  reserve(roundUp(reserveBytes != 0 ? reserveBytes : defaultReserve(), kCommitStep));
}

LogBuffer::~LogBuffer() {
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
  // Pages are made usable a step at a time; the kernel backs them only when first written.
  const size_t target = std::min(roundUp(bytes, kCommitStep), reserved_);
  if (mprotect(data_ + committed_, target - committed_, PROT_READ | PROT_WRITE) != 0) {
    throw std::bad_alloc();
  }
#ifdef MADV_POPULATE_WRITE
  // The step's pages backed at once, in one call, where the kernel can: a fault for each page
  // as it is first written costs more. An older kernel refuses it and faults them in.
  madvise(data_ + committed_, target - committed_, MADV_POPULATE_WRITE);
#endif
  committed_ = target;
}

void LogBuffer::grow(size_t needed) {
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
