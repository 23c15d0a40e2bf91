#include "toolkit/text/continued_lines.h"

#include <algorithm>

namespace toolkit {

void ContinuedLines::add(size_t at, size_t pieceLength, std::span<const base::ByteRange> ranges) {
  for (const base::ByteRange& r : ranges) {
    const size_t end = std::min(r.end, pieceLength);
    if (r.begin >= end) continue;
    base::ByteRange placed{at + r.begin, at + end};
    if (!ranges_.empty() && placed.begin < ranges_.back().end) continue;
    if (!ranges_.empty() && placed.begin == ranges_.back().end) {
      ranges_.back().end = placed.end;  // one range for both
      continue;
    }
    ranges_.push_back(placed);
  }
}

bool ContinuedLines::continues(size_t lineBegin) const {
  // The first range that ends after lineBegin holds it, if any does.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), lineBegin,
                             [](size_t byte, const base::ByteRange& r) { return byte < r.end; });
  return it != ranges_.end() && it->begin <= lineBegin;
}

}  // namespace toolkit
