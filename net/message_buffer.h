#pragma once

// The growing payload of one received message. Room is handed out past the written end so
// that large payloads are read (or inflated) straight into the message's own string; the
// string doubles as bytes are written, so memory follows what actually arrived, not what a
// frame header claims is coming.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace net::ws {

class MessageBuffer {
 public:
  // The smallest step by which the string grows when room is asked for.
  static constexpr size_t kMinGrowth = 4096;

  explicit MessageBuffer(std::string& out) : s_(out) { s_.clear(); }

  size_t size() const { return len_; }

  // Writable room past the end: at least one and at most `want` bytes (want > 0). Bytes
  // written there count once they are committed.
  std::span<uint8_t> room(size_t want) {
    if (s_.size() == len_) {
      size_t target = len_ + std::min(want, std::max(len_, kMinGrowth));
      // Room the string has already allocated costs nothing more to use.
      if (target < s_.capacity()) target = std::min(s_.capacity(), len_ + want);
      s_.resize(target);
    }
    return {reinterpret_cast<uint8_t*>(s_.data()) + len_, std::min(want, s_.size() - len_)};
  }
  void commit(size_t n) { len_ += n; }

  void append(std::span<const uint8_t> bytes) {
    if (s_.size() == len_) {
      s_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      len_ += bytes.size();
      return;
    }
    while (!bytes.empty()) {
      auto r = room(bytes.size());
      std::memcpy(r.data(), bytes.data(), r.size());
      commit(r.size());
      bytes = bytes.subspan(r.size());
    }
  }

  // Drops the unused room; the string then holds exactly the bytes written.
  void finish() { s_.resize(len_); }

 private:
  std::string& s_;
  size_t len_ = 0;
};

}  // namespace net::ws
