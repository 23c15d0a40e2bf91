#pragma once

// Finding a text in the log, case-insensitively by simple case folding (base/case_fold), with
// every search bounded by a budget of bytes so that the UI thread can run it a slice at a time.
//
// A match starts at a character boundary and lies within one line (it never crosses "\n").
// Matches may overlap ("aa" matches twice in "aaa"): each position where the needle starts
// is a match of its own, so that counting a piece of the text never depends on what lies
// before it, and the log can be searched from its end backwards.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

struct TextSpan {
  size_t begin = 0;
  size_t end = 0;
  bool operator==(const TextSpan&) const = default;
};

class Needle {
 public:
  explicit Needle(std::string_view utf8);

  bool empty() const { return folded_.empty(); }
  // The most bytes a match can take: its characters may be longer or shorter than the
  // needle's own (U+212A KELVIN SIGN matches "k").
  size_t maxMatchBytes() const { return folded_.size() * 4; }

  // The end of the match that starts at text[at], or nothing. text[at] must start a
  // character.
  std::optional<size_t> matchAt(std::string_view text, size_t at) const;

 private:
  std::vector<char32_t> folded_;
};

// The matches that start in [from, to), in order, at most limit of them in out: from must start a
// character or lie inside one (the rest of that character is skipped). A match may end past `to`,
// within its line.
void findMatches(const Needle& needle, std::string_view text, size_t from, size_t to, size_t limit,
                 std::vector<TextSpan>& out);

// How many matches start in [from, to).
size_t countMatches(const Needle& needle, std::string_view text, size_t from, size_t to);

// One bounded step of a search for the match nearest to a position, in one direction.
struct FindStep {
  std::optional<TextSpan> found;  // the match, when the step found one
  size_t resume = 0;              // where the next step goes on, when it found none
  bool exhausted = false;         // the end of the text in that direction was reached
};

// The last match that starts before `before`, looking back over at most `budget` bytes.
FindStep findBackward(const Needle& needle, std::string_view text, size_t before, size_t budget);
// The first match that starts at or after `from`, looking over at most `budget` bytes.
FindStep findForward(const Needle& needle, std::string_view text, size_t from, size_t budget);

}  // namespace toolkit
