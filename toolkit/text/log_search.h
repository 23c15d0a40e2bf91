#pragma once

// The state of a search of the log, run a slice at a time: which match is current, its number
// counted from the start and how many there are, without a list of the matches (a one-letter
// needle over a large log would make one of hundreds of megabytes): counts only.
//
// The search starts at the end of the text as it stands when the needle is given: the first
// match found looking back from there becomes current, and the matches are counted back to the
// start and forwards over what is appended after. The current match's number is kept as an
// anchor: the matches before it (after a wrap to the first) or those at or after it (the first
// found, or after a wrap to the last; appends add to these and to the total alike), moved by
// one at each step, so that it is known at once or once the total is. Every piece appended to
// the text ends a line, and a match lies within one line, so what is appended never makes a
// match of what came before.

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/text/find.h"

namespace toolkit {

class LogSearch {
 public:
  using Clock = std::chrono::steady_clock;
  // Bytes that one step of a slice reads.
  static constexpr size_t kStepBytes = 64 * 1024;

  LogSearch() : needle_("") {}
  LogSearch(const LogSearch&) = default;
  LogSearch& operator=(const LogSearch&) = default;

  // Starts a search for needle (UTF-8) over a text of textSize bytes; an empty needle stops it.
  void start(std::string_view needle, size_t textSize);
  bool active() const { return !needle_.empty(); }
  const Needle& needle() const { return needle_; }

  // Runs steps until deadline has passed (at least one), or the current match has changed:
  // what was appended is counted first, then the match asked for is looked for, then the rest
  // is counted. Returns busy().
  bool run(std::string_view text, Clock::time_point deadline);
  // Whether anything is left to do over text.
  bool busy(std::string_view text) const;

  // Asks for the match before the current one (towards the start) or after it, wrapping
  // round; presses that come faster than the search are added up.
  void previous() { move(-1); }
  void next() { move(+1); }

  std::optional<TextSpan> current() const { return current_; }
  // The current match's number from 1, counted from the start, once known.
  std::optional<size_t> number() const;
  // The matches in the text, once they are all counted.
  std::optional<size_t> total() const;
  // "N of M" once both are known ("0 of 0" when there is no match), else nothing.
  std::optional<std::string> status() const;

 private:
  void move(int steps);
  // One bounded step of each kind of work; each returns whether it did any.
  bool countAppended(std::string_view text);
  bool findFirst(std::string_view text);
  bool stepMove(std::string_view text);
  bool countBack(std::string_view text);

  // The three searches of find.h, over only the bytes that may start a match.
  FindStep backward(std::string_view text, size_t before) const;
  FindStep forward(std::string_view text, size_t from) const;
  size_t count(std::string_view text, size_t from, size_t to) const;

  Needle needle_;
  // Of each byte, whether a match may start at it: the ASCII characters that fold as the
  // needle's first does, and any that starts a longer sequence. Only those are tried, which
  // makes a look over bytes that hold no match several times cheaper. Unused (every byte is
  // tried, as find.h does) when the needle starts with a byte that is not UTF-8.
  std::array<bool, 256> starts_{};
  bool filtered_ = false;
  size_t searchEnd_ = 0;  // the end of the text when the needle was given
  // Finding the first match: where the look back goes on.
  size_t findFrom_ = 0;
  bool firstDone_ = true;
  // Counting: [countBack_, searchEnd_) and [searchEnd_, countForward_) are counted.
  size_t countBack_ = 0;
  size_t countForward_ = 0;
  size_t counted_ = 0;
  size_t forwardCounted_ = 0;  // of them, those in what was appended
  // The appended matches counted when the look for the first match, or a wrap, began: those
  // counted since lie after the match it finds.
  size_t forwardMark_ = 0;
  bool inOldText_ = true;  // the look for the first match is in the text as it was
  // The current match, and its anchor.
  std::optional<TextSpan> current_;
  enum class Anchor { AtOrAfter, Before } anchor_ = Anchor::AtOrAfter;
  size_t anchored_ = 0;
  // The move being made: its direction and the presses still to go; where its look goes on,
  // and whether it has wrapped round.
  int pending_ = 0;
  bool moving_ = false;
  size_t moveFrom_ = 0;
  bool wrapped_ = false;
};

}  // namespace toolkit
