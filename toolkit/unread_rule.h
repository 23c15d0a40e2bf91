#pragma once

// Where the rule over the first unread line of the log stands. When the window is left, the
// log's end is remembered; lines that arrive before the user comes back lie after it, and the
// rule is drawn over the boundary between the last row before it and the first after it. It
// goes once the window has been active for kShownFor, counted again from each activation.
// Leaving again before then keeps the rule where it was: what came after it is still unread.
// No Qt: the window's activations and the clock are given.

#include <chrono>
#include <cstddef>
#include <optional>

namespace toolkit {

class UnreadRule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kShownFor{5};

  // The window was left while the log held textSize bytes.
  void deactivated(size_t textSize);
  // It became active again.
  void activated(Clock::time_point now, size_t textSize);
  // When the rule goes (tick then removes it), while it is counting down.
  std::optional<Clock::time_point> goesAt() const { return goesAt_; }
  void tick(Clock::time_point now);
  // Where the first unread line starts, while lines have arrived after the mark.
  std::optional<size_t> at(size_t textSize) const;
  // The mark itself, whether or not anything came after it.
  std::optional<size_t> mark() const { return mark_; }

 private:
  std::optional<size_t> mark_;
  std::optional<Clock::time_point> goesAt_;
};

}  // namespace toolkit
