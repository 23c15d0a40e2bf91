#pragma once

// A notification server of the test's own on a session bus: it owns
// org.freedesktop.Notifications, answers GetCapabilities, GetServerInformation and Notify as a
// desktop's server does, records every Notify, and can activate a notification (the
// ActionInvoked signal).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/e2e/gui/bus_service.h"

namespace guitest {

class NotificationServer {
 public:
  struct Notice {
    uint32_t id = 0;  // the id it was given
    std::string appName;
    uint32_t replacesId = 0;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::chrono::steady_clock::time_point received;
  };

  // markup: whether it lists "body-markup" among its capabilities.
  NotificationServer(const std::string& busAddress, bool markup);
  ~NotificationServer();
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  // Empty once it owns the name.
  const std::string& error() const { return service_.error(); }
  std::vector<Notice> notices() const;
  // Waits until it has received at least count notifications; gives them.
  std::vector<Notice> waitNotices(size_t count, std::chrono::milliseconds limit);
  // Emits ActionInvoked(id, "default"), as when the user clicks the notification.
  void activate(uint32_t id);
  // Lets go of the name: the bus has no notification server any more.
  void leave() { service_.leave(); }

 private:
  bool handle(const QDBusMessage& call, const QDBusConnection& bus);  // on the service's thread

  const bool markup_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Notice> notices_;
  uint32_t lastId_ = 0;
  BusService service_;  // last: it serves from its thread until it is gone
};

}  // namespace guitest
