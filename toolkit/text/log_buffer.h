#pragma once

// The bytes of the log's text: appended to, never moved. One run of address space is
// reserved once, well beyond what the log may hold, and committed only as the text reaches
// it, in steps of huge-page size (see log_buffer.cpp on huge pages themselves). Appending
// never copies what is already there: a string that doubles copies all of it at every
// growth, faults in fresh pages for the copy and then unmaps the old ones. A text that
// outgrows the reservation moves into a larger one by remapping its pages, still without a
// copy. Once the text is a few steps long, a thread of the buffer's own backs the next steps
// with memory ahead of it (log_buffer.cpp), so that appending finds them ready.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace toolkit {

class LogBuffer {
 public:
  // Reserves reserveBytes of address space (rounded up to the commit step); with 0, an eighth
  // of the machine's memory, the most the reader lets the log hold. A reservation that the
  // system refuses is halved until it is granted.
  explicit LogBuffer(size_t reserveBytes = 0);
  ~LogBuffer();
  LogBuffer(const LogBuffer&) = delete;
  LogBuffer& operator=(const LogBuffer&) = delete;

  // bytes must not view the buffer itself, which may move.
  void append(std::string_view bytes);
  void assign(std::string_view bytes);

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The bytes backed by memory: the size rounded up to the commit step.
  size_t capacity() const { return committed_; }
  // The address space held, committed or not.
  size_t reserved() const { return reserved_; }

  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }
  // A copy, for callers that take a std::string.
  operator std::string() const { return std::string(view()); }

  std::string_view substr(size_t pos, size_t n = std::string_view::npos) const {
    return view().substr(pos, n);
  }
  size_t find(char c, size_t pos = 0) const { return view().find(c, pos); }
  bool ends_with(std::string_view s) const { return view().ends_with(s); }
  char operator[](size_t i) const { return data_[i]; }

  friend bool operator==(const LogBuffer& a, std::string_view b) { return a.view() == b; }

  // Commits are made in steps of this many bytes (a huge page on x86-64 and arm64).
  static constexpr size_t kCommitStep = size_t{2} << 20;

 private:
  class Ahead;
  void reserve(size_t bytes);
  void commit(size_t bytes);
  void grow(size_t needed);

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t committed_ = 0;
  size_t reserved_ = 0;
  std::unique_ptr<Ahead> ahead_;  // backs the steps after committed_, once there is one
};

}  // namespace toolkit
