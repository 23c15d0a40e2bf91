#pragma once

// An in-memory net::Stream for driving the frame reader and the proxy exchanges without
// sockets: it hands out scripted input in chunks of at most `chunk` bytes, then ends with a
// chosen failure (EOF unless told), and records everything written.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "net/stream.h"

namespace tesk_test {

class MemoryStream final : public net::Stream {
 public:
  explicit MemoryStream(std::string input, size_t chunk = SIZE_MAX,
                        base::Error end = {base::ErrorKind::Eof, "EOF"})
      : input_(std::move(input)), chunk_(chunk), end_(std::move(end)) {}

  // Makes the write with this index (from 0) and every later one fail.
  void failWritesFrom(size_t index) { failFrom_ = index; }

  base::Result<size_t> readSome(std::span<uint8_t> buf) override {
    ++reads_;
    if (pos_ == input_.size()) return end_;
    size_t n = std::min({buf.size(), chunk_, input_.size() - pos_});
    std::memcpy(buf.data(), input_.data() + pos_, n);
    pos_ += n;
    return n;
  }

  base::Status writeAll(std::span<const uint8_t> data) override {
    if (writes_.size() >= failFrom_) return base::Error("write: broken pipe");
    writes_.emplace_back(reinterpret_cast<const char*>(data.data()), data.size());
    return {};
  }

  // How many reads were asked for, and how many bytes they took.
  size_t reads() const { return reads_; }
  size_t consumed() const { return pos_; }
  // Input not read yet: what a tunnel would see next.
  std::string unread() const { return input_.substr(pos_); }
  const std::vector<std::string>& writes() const { return writes_; }
  std::string written() const {
    std::string all;
    for (const auto& w : writes_) all += w;
    return all;
  }

 private:
  std::string input_;
  size_t chunk_;
  base::Error end_;
  size_t pos_ = 0;
  size_t reads_ = 0;
  size_t failFrom_ = SIZE_MAX;
  std::vector<std::string> writes_;
};

}  // namespace tesk_test
