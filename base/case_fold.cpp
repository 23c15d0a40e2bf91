/*
 * Compares two UTF-8 texts in step, one character from each side at a time, and stops at the first
 * pair whose folded forms differ. Folding is arithmetic for ASCII and a binary search over runs
 * for the rest.
 */
#include "base/case_fold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/utf8.h"

namespace base {

namespace {

struct FoldRun {
  uint32_t first;
  uint32_t last;
  uint8_t stride;
  int32_t delta;
};

constexpr FoldRun kFoldRuns[] = {
#include "base/case_fold_table.inc"
};

// Reads one character at p, advancing it; an invalid byte stands for itself, offset past
// the Unicode range so that it never equals a real character.
char32_t nextChar(const unsigned char*& p, const unsigned char* end) {
  const size_t len = base::utf8SequenceLengthAt(p, end);
  if (len == 0) return 0x110000 + *p++;
  const char32_t c = base::decodeUtf8Sequence(p, len);
  p += len;
  return c;
}

}  // namespace

char32_t foldOrbitMin(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  // Needs the runs sorted by first: the only candidate is the run before the first one starting
  // past c.
  auto it = std::upper_bound(std::begin(kFoldRuns), std::end(kFoldRuns), c,
                             [](char32_t v, const FoldRun& r) { return v < r.first; });
  if (it == std::begin(kFoldRuns)) return c;
  const FoldRun& r = *std::prev(it);
  // With first 0x101 and stride 2, 0x103 folds but 0x102 stays itself.
  if (c > r.last || (c - r.first) % r.stride != 0) return c;
  return static_cast<char32_t>(static_cast<int64_t>(c) + r.delta);
}

bool equalFold(std::string_view a, std::string_view b) {
  auto* p = reinterpret_cast<const unsigned char*>(a.data());
  auto* pe = p + a.size();
  auto* q = reinterpret_cast<const unsigned char*>(b.data());
  auto* qe = q + b.size();
  while (p < pe && q < qe) {
    // A mixed pair such as 'k' and the three-byte U+212A must be decoded, so equal texts may
    // differ in size.
    if (*p < 0x80 && *q < 0x80) {
      if (foldOrbitMin(*p++) != foldOrbitMin(*q++)) return false;
      continue;
    }
    if (foldOrbitMin(nextChar(p, pe)) != foldOrbitMin(nextChar(q, qe))) return false;
  }
  return p == pe && q == qe;
}

}  // namespace base
