#pragma once

// Single messages that reach the log, told to the desktop notifier: from the reader task's
// thread to the UI thread, where the notifier decides what to show.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "toolkit/application.h"
#include "toolkit/notifier.h"

namespace window {

class MessageNotices {
 public:
  MessageNotices(toolkit::Application& app, toolkit::Notifier& notifier)
      : app_(app), notifier_(notifier), enabled_(notifier.available()) {}

  // From any thread: line (a message's log line, without its newline) has been handed to the
  // log. Lines told before the UI thread takes them are counted and only the newest kept, so
  // a stream of messages costs the UI queue one entry each time the UI thread catches up,
  // not one a message. Where the notifier can show nothing (no session bus), it costs nothing.
  void noteSafely(std::string_view line);

 private:
  void deliver();  // on the UI thread

  toolkit::Application& app_;
  toolkit::Notifier& notifier_;
  const bool enabled_;
  std::mutex mutex_;
  std::string newest_;
  size_t count_ = 0;
  bool queued_ = false;
};

}  // namespace window
