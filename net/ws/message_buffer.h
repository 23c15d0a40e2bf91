#pragma once

// The growing payload of one received message. Room is handed out past the written end so
// that large payloads are read (or inflated) straight into the message's own string. The
// string doubles as bytes are written, so memory follows what actually arrived; a frame
// header's length can only make a step smaller, never larger.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace net::ws {

class MessageBuffer {
 public:
  // The smallest step by which the string grows.
  static constexpr size_t kMinGrowth = 256;

  explicit MessageBuffer(std::string& out) : s_(out) { s_.clear(); }

  size_t size() const { return len_; }

  // Writable room past the end: at least one and at most `want` bytes (0 < want <= cap).
  // `cap` is how much more the message can hold at most (what the final frame still
  // declares, or what the size limit leaves); the string never grows past it. Bytes
  // written there count once they are committed. Only the bytes already written set how far
  // the string grows, never `want`.
  // `minStep` lets a caller that knows more (the inflater, from the bytes it was given)
  // take a larger first step.
  std::span<uint8_t> room(size_t want, size_t cap, size_t minStep = kMinGrowth) {
    if (s_.size() == len_) grow(std::min(cap, std::max(len_, minStep)));
    return {reinterpret_cast<uint8_t*>(s_.data()) + len_, std::min(want, s_.size() - len_)};
  }
  void commit(size_t n) { len_ += n; }

  void append(std::span<const uint8_t> bytes, size_t cap) {
    while (!bytes.empty()) {
      auto r = room(bytes.size(), cap);
      std::memcpy(r.data(), bytes.data(), r.size());
      commit(r.size());
      cap -= r.size();
      bytes = bytes.subspan(r.size());
    }
  }

  // Drops the unused room; the string then holds exactly the bytes written.
  void finish() { s_.resize(len_); }

 private:
  void grow(size_t step) {
    const size_t target = len_ + step;
    if (target <= s_.capacity()) {
      // Room the string has already allocated costs nothing more to use.
      s_.resize(target);
      return;
    }
    // Growing by hand keeps the capacity exact: the string's own growth could double it past
    // the cap.
    std::string bigger;
    bigger.reserve(target);
    bigger.append(s_.data(), len_);
    bigger.resize(target);
    s_.swap(bigger);
  }

  std::string& s_;
  size_t len_ = 0;
};

}  // namespace net::ws
