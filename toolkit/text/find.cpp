#include "toolkit/text/find.h"

#include <algorithm>

#include "base/case_fold.h"
#include "toolkit/text/utf8_decode.h"

namespace toolkit {

namespace {

// The start of the character that holds text[pos], looking back at most three bytes (an
// invalid byte is a character of its own).
size_t characterStart(std::string_view text, size_t pos) {
  size_t start = pos;
  while (start > 0 && pos - start < 3 && isUtf8Continuation(text[start])) --start;
  size_t length = 0;
  decodeUtf8At(text, start, length);
  return start + length > pos ? start : pos;
}

// The first character start at or after pos.
size_t nextCharacterStart(std::string_view text, size_t pos) {
  if (pos >= text.size()) return text.size();
  const size_t start = characterStart(text, pos);
  if (start == pos) return pos;
  size_t length = 0;
  decodeUtf8At(text, start, length);
  return start + length;
}

// The folded character at text[pos]. A byte that starts no valid sequence stands for itself,
// past the Unicode range, so that it matches only the same byte.
char32_t foldedAt(std::string_view text, size_t pos, size_t& length) {
  const char32_t c = decodeUtf8At(text, pos, length);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  if (c == kReplacementChar && base::utf8SequenceLengthAt(p + pos, p + text.size()) == 0)
    return 0x110000 + p[pos];
  return base::foldOrbitMin(c);
}

}  // namespace

Needle::Needle(std::string_view utf8) {
  for (size_t pos = 0; pos < utf8.size();) {
    size_t length = 0;
    folded_.push_back(foldedAt(utf8, pos, length));
    pos += length;
  }
}

std::optional<size_t> Needle::matchAt(std::string_view text, size_t at) const {
  if (folded_.empty()) return std::nullopt;
  size_t pos = at;
  for (char32_t want : folded_) {
    if (pos >= text.size() || text[pos] == '\n') return std::nullopt;
    size_t length = 0;
    if (foldedAt(text, pos, length) != want) return std::nullopt;
    pos += length;
  }
  return pos;
}

void findMatches(const Needle& needle, std::string_view text, size_t from, size_t to, size_t limit,
                 std::vector<TextSpan>& out) {
  to = std::min(to, text.size());
  for (size_t pos = nextCharacterStart(text, from); pos < to && out.size() < limit;) {
    if (auto end = needle.matchAt(text, pos)) out.push_back({pos, *end});
    size_t length = 0;
    decodeUtf8At(text, pos, length);
    pos += length;
  }
}

size_t countMatches(const Needle& needle, std::string_view text, size_t from, size_t to) {
  to = std::min(to, text.size());
  size_t count = 0;
  for (size_t pos = nextCharacterStart(text, from); pos < to;) {
    if (needle.matchAt(text, pos)) ++count;
    size_t length = 0;
    decodeUtf8At(text, pos, length);
    pos += length;
  }
  return count;
}

FindStep findBackward(const Needle& needle, std::string_view text, size_t before, size_t budget) {
  FindStep step;
  before = std::min(before, text.size());
  const size_t floor = before > budget ? before - budget : 0;
  // Characters are read forwards, so the piece is walked from its first character start and
  // the last match in it is kept.
  std::optional<TextSpan> last;
  for (size_t pos = nextCharacterStart(text, floor); pos < before;) {
    if (auto end = needle.matchAt(text, pos)) last = TextSpan{pos, *end};
    size_t length = 0;
    decodeUtf8At(text, pos, length);
    pos += length;
  }
  step.found = last;
  step.resume = floor;
  step.exhausted = !last && floor == 0;
  return step;
}

FindStep findForward(const Needle& needle, std::string_view text, size_t from, size_t budget) {
  FindStep step;
  from = std::min(from, text.size());
  const size_t limit = text.size() - from > budget ? from + budget : text.size();
  for (size_t pos = nextCharacterStart(text, from); pos < limit;) {
    if (auto end = needle.matchAt(text, pos)) {
      step.found = TextSpan{pos, *end};
      return step;
    }
    size_t length = 0;
    decodeUtf8At(text, pos, length);
    pos += length;
  }
  step.resume = limit;
  step.exhausted = limit == text.size();
  return step;
}

}  // namespace toolkit
