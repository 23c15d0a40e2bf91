#pragma once

// An in-memory net::Stream standing in for a proxy: it serves scripted input in chunks of
// at most `chunk` bytes, records everything written, and ends with EOF (or a given error).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/stream.h"

namespace proxytest {

class MemoryStream final : public net::Stream {
 public:
  explicit MemoryStream(std::string input, size_t chunk = 4096)
      : input_(std::move(input)), chunk_(chunk) {}

  // Makes the write with this index (from 0) and every later one fail.
  void failWritesFrom(size_t index) { failFrom_ = index; }

  base::Result<size_t> readSome(std::span<uint8_t> buf) override {
    if (pos_ == input_.size()) return base::Error(base::ErrorKind::Eof, "EOF");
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

  // Input not read yet: what the tunnel would see next.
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
  size_t pos_ = 0;
  size_t failFrom_ = SIZE_MAX;
  std::vector<std::string> writes_;
};

}  // namespace proxytest
