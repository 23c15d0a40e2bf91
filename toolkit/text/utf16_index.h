#pragma once

// Where UTF-16 offsets fall in a UTF-8 text that only grows: the count of UTF-16 units the
// text makes, kept as it grows, and the UTF-16 offset of every 64 KiB of bytes, so that a
// range of UTF-16 units (as screen readers ask for them) is found by scanning at most 64 KiB.
// A byte that starts no valid sequence counts one unit, as it is shown (U+FFFD).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace toolkit {

class Utf16Index {
 public:
  static constexpr size_t kStep = 64 * 1024;

  void clear() {
    units_ = 0;
    bytes_ = 0;
    marks_.clear();
  }
  // The text grew by piece (the bytes after those counted so far).
  void append(std::string_view piece);
  uint64_t units() const { return units_; }
  size_t bytes() const { return bytes_; }  // of the text, counted so far
  // The byte at which the character holding unit offset starts in text (text.size() at or
  // past the end).
  size_t byteOf(std::string_view text, uint64_t offset) const;

 private:
  static uint64_t unitsOf(std::string_view bytes);
  uint64_t units_ = 0;
  size_t bytes_ = 0;
  std::vector<uint64_t> marks_;  // units before byte i * kStep (at a character's start or not)
};

}  // namespace toolkit
