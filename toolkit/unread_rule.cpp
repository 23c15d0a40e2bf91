#include "toolkit/unread_rule.h"

namespace toolkit {

void UnreadRule::deactivated(size_t textSize) {
  goesAt_.reset();
  if (!mark_ || *mark_ >= textSize) mark_ = textSize;
}

void UnreadRule::activated(Clock::time_point now, size_t textSize) {
  // Nothing came while the window was away: lines that come while it is active are read.
  if (mark_ && *mark_ >= textSize) mark_.reset();
  if (mark_) goesAt_ = now + kShownFor;
}

void UnreadRule::tick(Clock::time_point now) {
  if (!goesAt_ || now < *goesAt_) return;
  goesAt_.reset();
  mark_.reset();
}

std::optional<size_t> UnreadRule::at(size_t textSize) const {
  // Over the log's first row there is no boundary to draw.
  if (!mark_ || *mark_ == 0 || *mark_ >= textSize) return std::nullopt;
  return mark_;
}

}  // namespace toolkit
