#pragma once

// Which lines of the log continue a piece rather than begin one: the lines after a line break
// that came inside received text. Kept beside the log's text as sorted ranges of bytes, one
// for each piece that holds such a break, whatever the number of its lines (a piece of a
// million line breaks is one range), and nothing for the other pieces. The log draws those
// lines with the mark of a wrapped row.

#include <cstddef>
#include <span>
#include <vector>

#include "base/byte_range.h"

namespace toolkit {

class ContinuedLines {
 public:
  // Adds the ranges of a piece of length pieceLength that was appended at offset at, relative
  // to the piece. A range that is empty, not after the ones kept or past the piece is left
  // out, or cut to the piece, so the ranges stay sorted and apart.
  void add(size_t at, size_t pieceLength, std::span<const base::ByteRange> ranges);
  // Whether the line that starts at lineBegin continues a piece: in O(log ranges).
  bool continues(size_t lineBegin) const;
  void clear() { ranges_.clear(); }
  size_t size() const { return ranges_.size(); }

 private:
  std::vector<base::ByteRange> ranges_;  // relative to the log, sorted and apart
};

}  // namespace toolkit
