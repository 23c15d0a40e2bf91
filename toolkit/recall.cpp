/*
 * Keeps posts in a deque trimmed at the front, with shown_ as a position counted from its back.
 */
#include "toolkit/recall.h"

#include <utility>

namespace toolkit {

void Recall::sent(std::string post) {
  shown_.reset();
  draft_.clear();
  if (!posts_.empty() && posts_.back() == post) return;
  // Let in, it would make the loop below empty the whole deque, itself included.
  if (post.size() > kKeptBytes) return;
  bytes_ += post.size();
  posts_.push_back(std::move(post));
  while (posts_.size() > kKept || bytes_ > kKeptBytes) {
    bytes_ -= posts_.front().size();
    posts_.pop_front();
  }
}

std::optional<std::string> Recall::older(const std::string& current) {
  const size_t next = shown_ ? *shown_ + 1 : 0;
  if (next >= posts_.size()) return std::nullopt;
  if (!shown_) draft_ = current;
  shown_ = next;
  // With 3 posts, next 0 reads index 2 and next 2 reads index 0.
  return posts_[posts_.size() - 1 - next];
}

std::optional<std::string> Recall::newer() {
  if (!shown_) return std::nullopt;
  if (*shown_ == 0) {
    shown_.reset();
    return std::exchange(draft_, {});
  }
  shown_ = *shown_ - 1;
  return posts_[posts_.size() - 1 - *shown_];
}

}  // namespace toolkit
