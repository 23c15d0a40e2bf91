#pragma once

// A part of a text, by byte offsets: the vocabulary by which the reader and the log say which
// of a piece's lines continue it.

#include <cstddef>

namespace base {

// The bytes [begin, end) of a text.
struct ByteRange {
  size_t begin = 0;
  size_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

}  // namespace base
