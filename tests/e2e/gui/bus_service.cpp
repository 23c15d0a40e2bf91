/*
 * Serves one object path on a bus from a thread of its own and passes the calls that arrive to the
 * given handler. The constructor blocks until the thread has taken the name or failed, so error_
 * is settled when it returns. The handler runs on the service thread, so state it shares with the
 * test needs its own locking.
 */
#include "tests/e2e/gui/bus_service.h"

#include <QDBusVirtualObject>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace guitest {

class BusService::Thread : public QThread {
 public:
  Thread(QString address, QString service, QString path, Handler handler)
      : address_(std::move(address)),
        service_(std::move(service)),
        path_(std::move(path)),
        handler_(std::move(handler)) {
    static std::atomic<int> count{0};
    name_ = QStringLiteral("tesk-test-service-%1").arg(++count);
  }

  // Stops and joins the thread while the members that run() uses still exist.
  ~Thread() override {
    quit();
    wait();
    QDBusConnection::disconnectFromBus(name_);
  }

  // Waits until the thread has taken the name, or failed to.
  std::string started() {
    std::unique_lock lock(mutex_);
    // The flag covers a thread that finished before this wait began, as well as spurious wakeups.
    ready_.wait(lock, [this] { return up_; });
    return error_;
  }

  QDBusConnection bus() const { return QDBusConnection(name_); }
  const QString& service() const { return service_; }

 protected:
  void run() override {
    // Created inside run() so that it belongs to this thread, whose event loop then delivers its
    // messages.
    Object object(handler_);
    QDBusConnection bus = QDBusConnection::connectToBus(address_, name_);
    std::string error;
    if (!bus.isConnected()) {
      error = "cannot connect: " + bus.lastError().message().toStdString();
    } else if (!bus.registerVirtualObject(path_, &object)) {
      // The name comes last: a client that sees it already finds the object in place.
      error = "cannot register " + path_.toStdString();
    } else if (!bus.registerService(service_)) {
      error = "cannot own " + service_.toStdString();
    }
    {
      std::lock_guard lock(mutex_);
      error_ = error;
      up_ = true;
    }
    ready_.notify_all();
    if (error.empty()) exec();
    // Must come before object, a local, is destroyed.
    bus.unregisterObject(path_);
  }

 private:
  class Object : public QDBusVirtualObject {
   public:
    explicit Object(const Handler& handler) : handler_(handler) {}
    QString introspect(const QString&) const override { return {}; }
    // Returning false makes QtDBus answer the caller with an error.
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
      return handler_(m, bus);
    }

   private:
    const Handler& handler_;
  };

  QString address_, service_, path_, name_;
  Handler handler_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool up_ = false;
  std::string error_;
};

BusService::BusService(const std::string& busAddress, const QString& service, const QString& path,
                       Handler handler)
    : thread_(std::make_unique<Thread>(QString::fromStdString(busAddress), service, path,
                                       std::move(handler))) {
  thread_->start();
  error_ = thread_->started();
}

BusService::~BusService() = default;

void BusService::send(const QDBusMessage& message) { thread_->bus().send(message); }

// Gives up only the name; the connection and the object stay until destruction.
void BusService::leave() { thread_->bus().unregisterService(thread_->service()); }

}  // namespace guitest
