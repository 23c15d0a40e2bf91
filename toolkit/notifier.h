#pragma once

// Desktop notifications for the window: lines that arrive while it is not active are shown
// through the notification server on the session bus (org.freedesktop.Notifications), with the
// window's title as the summary; activating a notification raises the window. Every call on
// the bus is asynchronous. Without a session bus address, a bus, or a server on it, nothing
// is shown and nothing fails; no bus is ever started.

#include <cstddef>
#include <memory>
#include <string_view>

namespace toolkit {

class Window;

class Notifier {
 public:
  explicit Notifier(Window& window);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // On the UI thread: count lines have arrived, newest the last of them. While the window is
  // not active the first is shown at once; those that follow within 2 s of a notification
  // fold into one sent when the 2 s end, which shows the newest and "and N more" and takes
  // the place of the one before.
  void linesArrived(std::string_view newest, size_t count);

  // Whether a notification can be shown at all: false without a session bus address, where
  // telling it lines is wasted work.
  bool available() const;

  // How long lines fold into the next notification.
  static constexpr int kFoldMs = 2000;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace toolkit
