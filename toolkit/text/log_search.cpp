#include "toolkit/text/log_search.h"

#include <algorithm>

#include "base/case_fold.h"
#include "toolkit/text/utf8_decode.h"

namespace toolkit {

void LogSearch::start(std::string_view needle, size_t textSize) {
  *this = LogSearch();
  needle_ = Needle(needle);
  searchEnd_ = findFrom_ = countBack_ = countForward_ = textSize;
  firstDone_ = needle_.empty();
  if (firstDone_) countBack_ = 0;
  if (needle_.empty()) return;
  size_t length = 0;
  const char32_t first = decodeUtf8At(needle, 0, length);
  filtered_ = first != kReplacementChar;
  // Every ASCII byte and every byte from 0xC0 on starts a character whatever comes before it,
  // and a byte from 0x80 to 0xBF that starts one (after a sequence cut short) matches only
  // itself, which a needle of UTF-8 does not start with.
  const char32_t folded = base::foldOrbitMin(first);
  for (unsigned b = 0; b < 0x80; ++b) starts_[b] = base::foldOrbitMin(b) == folded;
  for (unsigned b = 0xC0; b < 0x100; ++b) starts_[b] = true;
}

FindStep LogSearch::backward(std::string_view text, size_t before) const {
  if (!filtered_) return findBackward(needle_, text, before, kStepBytes);
  FindStep step;
  before = std::min(before, text.size());
  const size_t floor = before > kStepBytes ? before - kStepBytes : 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t pos = before; pos-- > floor;) {
    if (!starts_[p[pos]]) continue;
    if (auto end = needle_.matchAt(text, pos)) {
      step.found = TextSpan{pos, *end};
      return step;
    }
  }
  step.resume = floor;
  step.exhausted = floor == 0;
  return step;
}

FindStep LogSearch::forward(std::string_view text, size_t from) const {
  if (!filtered_) return findForward(needle_, text, from, kStepBytes);
  FindStep step;
  from = std::min(from, text.size());
  const size_t limit = text.size() - from > kStepBytes ? from + kStepBytes : text.size();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t pos = from; pos < limit; ++pos) {
    if (!starts_[p[pos]]) continue;
    if (auto end = needle_.matchAt(text, pos)) {
      step.found = TextSpan{pos, *end};
      return step;
    }
  }
  step.resume = limit;
  step.exhausted = limit == text.size();
  return step;
}

size_t LogSearch::count(std::string_view text, size_t from, size_t to) const {
  if (!filtered_) return countMatches(needle_, text, from, to);
  to = std::min(to, text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t found = 0;
  for (size_t pos = from; pos < to; ++pos) {
    if (starts_[p[pos]] && needle_.matchAt(text, pos)) ++found;
  }
  return found;
}

bool LogSearch::busy(std::string_view text) const {
  if (!active()) return false;
  return countForward_ < text.size() || !firstDone_ || (pending_ != 0 && current_) ||
         countBack_ > 0 || (!current_ && forwardCounted_ > 0);
}

bool LogSearch::run(std::string_view text, Clock::time_point deadline) {
  if (!active()) return false;
  if (countForward_ > text.size()) start(std::string_view(), 0);  // the text was replaced
  // A slice ends early once the current match changes, so that it shows at once.
  const std::optional<TextSpan> was = current_;
  do {
    if (!countAppended(text) && !findFirst(text) && !stepMove(text) && !countBack(text)) break;
  } while (current_ == was && Clock::now() < deadline);
  return busy(text);
}

bool LogSearch::countAppended(std::string_view text) {
  if (countForward_ >= text.size()) return false;
  const size_t to = std::min(text.size(), countForward_ + kStepBytes);
  const size_t found = count(text, countForward_, to);
  counted_ += found;
  forwardCounted_ += found;
  // Every match counted so far lies before countForward_, and so before what is appended.
  if (current_ && anchor_ == Anchor::AtOrAfter) anchored_ += found;
  countForward_ = to;
  return true;
}

bool LogSearch::findFirst(std::string_view text) {
  if (firstDone_) {
    // Nothing was found in the text as it was, but appends hold matches: the one nearest the
    // end of what is counted becomes current.
    if (current_ || forwardCounted_ == 0) return false;
    firstDone_ = false;
    findFrom_ = countForward_;
    forwardMark_ = forwardCounted_;
    inOldText_ = false;
  }
  const FindStep step = backward(text, findFrom_);
  // Where the look back has been over the text that is still to count, it counts it too: a
  // piece with no match holds none, and the found match is the last of its piece.
  const bool counts = inOldText_ && countBack_ == findFrom_;
  if (step.found) {
    current_ = step.found;
    anchor_ = Anchor::AtOrAfter;
    anchored_ = 1 + forwardCounted_ - forwardMark_;
    firstDone_ = true;
    if (counts) {
      ++counted_;
      countBack_ = step.found->begin;
    }
    return true;
  }
  if (counts) countBack_ = step.resume;
  findFrom_ = step.resume;
  firstDone_ = step.exhausted;
  return true;
}

bool LogSearch::stepMove(std::string_view text) {
  if (pending_ == 0 || !current_) return false;
  const int direction = pending_ < 0 ? -1 : 1;
  if (!moving_) {
    moving_ = true;
    wrapped_ = false;
    moveFrom_ = direction < 0 ? current_->begin : current_->begin + 1;
  }
  const FindStep step = direction < 0 ? backward(text, moveFrom_) : forward(text, moveFrom_);
  if (step.found) {
    if (wrapped_) {
      // The last match (its number counts back from the total) or the first.
      anchor_ = direction < 0 ? Anchor::AtOrAfter : Anchor::Before;
      anchored_ = direction < 0 ? 1 + forwardCounted_ - forwardMark_ : 0;
    } else if (anchor_ == Anchor::AtOrAfter) {
      anchored_ = direction < 0 ? anchored_ + 1 : anchored_ - 1;
    } else {
      anchored_ = direction < 0 ? anchored_ - 1 : anchored_ + 1;
    }
    current_ = step.found;
    pending_ -= direction;
    moving_ = false;
    return true;
  }
  if (step.exhausted) {
    if (wrapped_) {  // cannot happen while there is a current match; stops the move all the same
      pending_ = 0;
      moving_ = false;
      return true;
    }
    wrapped_ = true;
    moveFrom_ = direction < 0 ? text.size() : 0;
    forwardMark_ = forwardCounted_;
    return true;
  }
  moveFrom_ = step.resume;
  return true;
}

bool LogSearch::countBack(std::string_view text) {
  if (countBack_ == 0) return false;
  const size_t from = countBack_ > kStepBytes ? countBack_ - kStepBytes : 0;
  counted_ += count(text, from, countBack_);
  countBack_ = from;
  return true;
}

void LogSearch::move(int steps) {
  if (!active()) return;
  // A press against the move being made ends it where it stands.
  if (moving_ && (pending_ < 0) != (steps < 0)) moving_ = false;
  pending_ += steps;
  if (pending_ == 0) moving_ = false;
}

std::optional<size_t> LogSearch::total() const {
  if (!active() || countBack_ > 0 || !firstDone_) return std::nullopt;
  return counted_;
}

std::optional<size_t> LogSearch::number() const {
  if (!current_) return std::nullopt;
  if (anchor_ == Anchor::Before) return anchored_ + 1;
  const std::optional<size_t> all = total();
  if (!all || *all < anchored_) return std::nullopt;
  return *all - anchored_ + 1;
}

std::optional<std::string> LogSearch::status() const {
  const std::optional<size_t> all = total();
  if (!all) return std::nullopt;
  if (*all == 0) return "0 of 0";
  const std::optional<size_t> n = number();
  if (!n) return std::nullopt;
  return std::to_string(*n) + " of " + std::to_string(*all);
}

}  // namespace toolkit
