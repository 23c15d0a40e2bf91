#pragma once

// The entry's recall of what was sent: Up and Down step through the posts sent since the
// program started (in memory only), newest first, and past the newest back to what was being
// typed before the first step. A post equal to the one before it is stored once; the last
// kKept are kept, as long as they hold no more than kKeptBytes together (the oldest go first),
// so that memory grows with what is shown and not with the largest thing ever sent: a post
// larger than that alone is not kept. An edit of a recalled post lasts until the next step, which
// shows the post as it was sent again; the edited text is what Enter sends. No Qt: a rule of text
// only.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace toolkit {

class Recall {
 public:
  static constexpr size_t kKept = 100;
  static constexpr size_t kKeptBytes = 4 * 1024 * 1024;

  // A post was sent: it is stored (unless it equals the newest), and the steps begin again
  // from what will be typed next.
  void sent(std::string post);

  // One step towards older posts (Up) or back towards the newest and the draft (Down), from
  // current, what the entry holds now. The text to show, or nullopt when there is nothing
  // further that way (the entry keeps its text).
  std::optional<std::string> older(const std::string& current);
  std::optional<std::string> newer();

  size_t size() const { return posts_.size(); }

 private:
  std::deque<std::string> posts_;  // oldest first
  size_t bytes_ = 0;               // that they hold
  // The post shown, counted from the newest (0), or nullopt while the draft is.
  std::optional<size_t> shown_;
  std::string draft_;
};

}  // namespace toolkit
