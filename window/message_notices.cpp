/*
 * Merges bursts of lines into single notifier calls: noteSafely records under the mutex, and
 * deliver empties the record.
 */
#include "window/message_notices.h"

#include <utility>

#include "toolkit/notification_text.h"

namespace window {

void MessageNotices::noteSafely(std::string_view line) {
  if (!enabled_) return;
  bool post = false;
  {
    std::lock_guard lock(mutex_);
    // The notifier looks at no more of a line than this.
    newest_.assign(line.substr(0, toolkit::kNotificationLineBytes + 1));
    ++count_;
    post = !queued_;
    queued_ = true;
  }
  if (post) app_.driver().runLater([this] { deliver(); });
}

void MessageNotices::deliver() {
  std::string newest;
  size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    newest.swap(newest_);
    count = std::exchange(count_, 0);
    // Cleared under the lock that took the count, so a later line queues a new deliver.
    queued_ = false;
  }
  notifier_.linesArrived(newest, count);
}

}  // namespace window
