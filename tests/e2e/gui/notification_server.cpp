/*
 * Plays the desktop's notification service on a test's bus and records what clients ask it to
 * show. Calls arrive in handle on the bus service's thread, which answers them and appends each
 * Notify to a list. The test's thread reads that list, or waits for it to grow, under the same
 * mutex. In the other direction, activate sends the signal that a user's click would cause.
 */
#include "tests/e2e/gui/notification_server.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace guitest {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

NotificationServer::NotificationServer(const std::string& busAddress, bool markup)
    : markup_(markup),
      service_(
          busAddress, kService, kPath,
          [this](const QDBusMessage& m, const QDBusConnection& bus) { return handle(m, bus); }) {}

NotificationServer::~NotificationServer() = default;

bool NotificationServer::handle(const QDBusMessage& m, const QDBusConnection& bus) {
  if (m.interface() != kInterface) return false;
  if (m.member() == QLatin1String("GetCapabilities")) {
    QStringList caps{QStringLiteral("body"), QStringLiteral("actions")};
    // With this listed, a client has to escape its text: "a <b>" should arrive as "a &lt;b&gt;".
    if (markup_) caps << QStringLiteral("body-markup");
    bus.send(m.createReply(QVariant(caps)));
    return true;
  }
  if (m.member() == QLatin1String("GetServerInformation")) {
    bus.send(m.createReply({QStringLiteral("tesk-test"), QStringLiteral("tesk"),
                            QStringLiteral("1"), QStringLiteral("1.2")}));
    return true;
  }
  // The arguments go by position; the icon (2), hints (6) and timeout (7) are not recorded.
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
      std::lock_guard lock(mutex_);
      // A replacement keeps the id of the notification it replaces, as servers do.
      n.id = n.replacesId != 0 ? n.replacesId : ++lastId_;
      // A replacement is appended too, so the list counts calls: a notice and its replacement make
      // two entries with one id.
      notices_.push_back(n);
    }
    arrived_.notify_all();
    bus.send(m.createReply(QVariant::fromValue(n.id)));
    return true;
  }
  return false;
}

std::vector<NotificationServer::Notice> NotificationServer::notices() const {
  std::lock_guard lock(mutex_);
  return notices_;
}

std::vector<NotificationServer::Notice> NotificationServer::waitNotices(
    size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The count is of all notices so far, not new ones; at the limit the caller gets fewer and must
  // check the size.
  arrived_.wait_for(lock, limit, [&] { return notices_.size() >= count; });
  return notices_;
}

void NotificationServer::activate(uint32_t id) {
  QDBusMessage signal =
      QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
  // The id is not checked against the recorded notices.
  signal << id << QStringLiteral("default");
  service_.send(signal);
}

}  // namespace guitest
