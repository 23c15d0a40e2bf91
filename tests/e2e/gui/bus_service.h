#pragma once

// A D-Bus service of the test's own on a session bus: it owns a well-known name, serves one
// object path with a handler of the test's, and can emit signals. It serves from a thread of
// its own with its own connection, so the test may block and wait as it likes.

#include <QDBusConnection>
#include <QDBusMessage>
#include <functional>
#include <memory>
#include <string>

namespace guitest {

class BusService {
 public:
  // Called on the service's thread for each call to the path; true when it has answered.
  using Handler = std::function<bool(const QDBusMessage& call, const QDBusConnection& bus)>;

  BusService(const std::string& busAddress, const QString& service, const QString& path,
             Handler handler);
  ~BusService();
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  // Empty once it owns the name.
  const std::string& error() const { return error_; }
  // Sends a message (a signal) from the service's connection.
  void send(const QDBusMessage& message);
  // Lets go of the name: the bus has no such service any more.
  void leave();

 private:
  class Thread;
  std::unique_ptr<Thread> thread_;
  std::string error_;
};

}  // namespace guitest
