#include "tests/e2e/gui/notification_server.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace guitest {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

class NotificationServer::Thread : public QThread {
 public:
  Thread(QString address, bool markup) : address_(std::move(address)), markup_(markup) {
    static std::atomic<int> count{0};
    name_ = QStringLiteral("tesk-notification-server-%1").arg(++count);
  }

  ~Thread() override {
    quit();
    wait();
    QDBusConnection::disconnectFromBus(name_);
  }

  // Waits until the thread has taken the name, or failed to.
  std::string started() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return up_; });
    return error_;
  }

  std::vector<Notice> notices() {
    std::lock_guard lock(mutex_);
    return notices_;
  }

  std::vector<Notice> waitNotices(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, limit, [&] { return notices_.size() >= count; });
    return notices_;
  }

  void activate(uint32_t id) {
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
    signal << id << QStringLiteral("default");
    QDBusConnection(name_).send(signal);
  }

  void leave() { QDBusConnection(name_).unregisterService(kService); }

 protected:
  void run() override {
    Object object(*this);
    QDBusConnection bus = QDBusConnection::connectToBus(address_, name_);
    std::string error;
    if (!bus.isConnected()) {
      error = "cannot connect: " + bus.lastError().message().toStdString();
    } else if (!bus.registerVirtualObject(kPath, &object)) {
      error = "cannot register the object";
    } else if (!bus.registerService(kService)) {
      error = "cannot own " + kService.toStdString();
    }
    {
      std::lock_guard lock(mutex_);
      error_ = error;
      up_ = true;
    }
    ready_.notify_all();
    if (error.empty()) exec();
    bus.unregisterObject(kPath);
  }

 private:
  class Object : public QDBusVirtualObject {
   public:
    explicit Object(Thread& owner) : owner_(owner) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
      if (m.interface() != kInterface) return false;
      if (m.member() == QLatin1String("GetCapabilities")) {
        QStringList caps{QStringLiteral("body"), QStringLiteral("actions")};
        if (owner_.markup_) caps << QStringLiteral("body-markup");
        bus.send(m.createReply(QVariant(caps)));
        return true;
      }
      if (m.member() == QLatin1String("GetServerInformation")) {
        bus.send(m.createReply({QStringLiteral("tesk-test"), QStringLiteral("tesk"),
                                QStringLiteral("1"), QStringLiteral("1.2")}));
        return true;
      }
      if (m.member() == QLatin1String("Notify") && m.arguments().size() == 8) {
        const QVariantList a = m.arguments();
        Notice n;
        n.appName = a[0].toString().toStdString();
        n.replacesId = a[1].toUInt();
        n.summary = a[3].toString().toStdString();
        n.body = a[4].toString().toStdString();
        for (const QString& action : a[5].toStringList()) n.actions.push_back(action.toStdString());
        n.received = std::chrono::steady_clock::now();
        {
          std::lock_guard lock(owner_.mutex_);
          n.id = n.replacesId != 0 ? n.replacesId : ++owner_.lastId_;
          owner_.notices_.push_back(n);
        }
        owner_.ready_.notify_all();
        bus.send(m.createReply(QVariant::fromValue(n.id)));
        return true;
      }
      return false;
    }

   private:
    Thread& owner_;
  };

  QString address_;
  QString name_;
  bool markup_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool up_ = false;
  std::string error_;
  std::vector<Notice> notices_;
  uint32_t lastId_ = 0;
};

NotificationServer::NotificationServer(const std::string& busAddress, bool markup)
    : thread_(std::make_unique<Thread>(QString::fromStdString(busAddress), markup)) {
  thread_->start();
  error_ = thread_->started();
}

NotificationServer::~NotificationServer() = default;

const std::string& NotificationServer::error() const { return error_; }
std::vector<NotificationServer::Notice> NotificationServer::notices() const {
  return thread_->notices();
}
std::vector<NotificationServer::Notice> NotificationServer::waitNotices(
    size_t count, std::chrono::milliseconds limit) {
  return thread_->waitNotices(count, limit);
}
void NotificationServer::activate(uint32_t id) { thread_->activate(id); }
void NotificationServer::leave() { thread_->leave(); }

}  // namespace guitest
