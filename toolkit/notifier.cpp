#include "toolkit/notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/dbus_signals.h"
#include "toolkit/notification_text.h"
#include "toolkit/session_bus.h"
#include "toolkit/window.h"

namespace toolkit {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The ids of the notifications still shown that activate the window: folded ones replace
// each other, so a few are enough.
constexpr size_t kKeptIds = 16;

}  // namespace

class Notifier::Impl : public QObject {
 public:
  explicit Impl(QWidget* window) : window_(window), available_(sessionBusAddressSet()) {
    signals_.onActionInvoked = [this](uint id, const QString& action) {
      actionInvoked(id, action);
    };
    signals_.onNotificationClosed = [this](uint id, uint) { notificationClosed(id); };
    fold_.setSingleShot(true);
    fold_.setInterval(kFoldMs);
    connect(&fold_, &QTimer::timeout, this, [this] {
      // What came while the window is active again has been seen there.
      if (window_->isActiveWindow()) pendingCount_ = 0;
      deliver(true);
    });
  }

  bool available() const { return available_; }

  void linesArrived(std::string_view newest, size_t count) {
    if (!available_ || count == 0 || window_->isActiveWindow()) return;
    pendingLine_.assign(newest.substr(0, kNotificationLineBytes + 1));
    pendingCount_ += count;
    if (!fold_.isActive()) deliver(false);
  }

 private:
  void actionInvoked(uint id, const QString& action) {
    if (action != QLatin1String("default")) return;
    if (std::find(ids_.begin(), ids_.end(), id) == ids_.end()) return;
    window_->show();
    window_->raise();
    window_->activateWindow();
  }

  void notificationClosed(uint id) {
    std::erase(ids_, id);
    if (id == lastId_) lastId_ = 0;
  }

  struct Outgoing {
    std::string bytes;  // the line, made a body once the server has said whether it takes markup
    size_t more = 0;
    uint replaces = 0;
  };

  // Sends what is pending as one notification and opens the 2 s in which further lines fold.
  // folded: the notification takes the place of the last one.
  void deliver(bool folded) {
    if (pendingCount_ == 0) return;
    outgoing_ = Outgoing{std::move(pendingLine_), pendingCount_ - 1, folded ? lastId_ : 0};
    pendingLine_.clear();
    pendingCount_ = 0;
    fold_.start();
    send();
  }

  // The session bus, listened to for the server's signals once connected.
  std::optional<QDBusConnection> bus() {
    std::optional<QDBusConnection> bus = sessionBus();
    if (bus && !listening_) {
      listening_ = true;
      bus->connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), &signals_,
                   SLOT(actionInvoked(uint, QString)));
      bus->connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), &signals_,
                   SLOT(notificationClosed(uint, uint)));
    }
    return bus;
  }

  // Asks the server's capabilities first, once it has answered them, then sends.
  void send() {
    if (!outgoing_) return;
    std::optional<QDBusConnection> connection = bus();
    if (!connection) return;
    QDBusConnection& bus = *connection;
    if (!markup_) {
      if (askingCaps_) return;
      askingCaps_ = true;
      QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                        QStringLiteral("GetCapabilities"));
      auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
      connect(watcher, &QDBusPendingCallWatcher::finished, this,
              [this](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                askingCaps_ = false;
                QDBusPendingReply<QStringList> reply = *w;
                if (reply.isError()) {
                  // No server on the bus: nothing is shown, and the next notification asks again.
                  outgoing_.reset();
                  return;
                }
                markup_ = reply.value().contains(QStringLiteral("body-markup"));
                send();
              });
      return;
    }
    Outgoing out = std::move(*outgoing_);
    outgoing_.reset();
    QDBusMessage notify =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tesk-chat"));
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    notify.setArguments({QStringLiteral("tesk-chat"), QVariant::fromValue(out.replaces),
                         QStringLiteral("tesk-chat"), window_->windowTitle(),
                         notificationBody(out.bytes, out.more, *markup_),
                         QStringList{QStringLiteral("default"), QStringLiteral("Open")}, hints,
                         QVariant::fromValue(-1)});
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      QDBusPendingReply<uint> reply = *w;
      if (reply.isError()) {
        // The server went away, or another took its place: ask again next time.
        markup_.reset();
        return;
      }
      lastId_ = reply.value();
      std::erase(ids_, lastId_);
      ids_.push_back(lastId_);
      if (ids_.size() > kKeptIds) ids_.erase(ids_.begin());
    });
  }

  QWidget* window_;
  DBusSignals signals_;
  const bool available_;
  bool listening_ = false;
  std::optional<bool> markup_;  // whether the server takes markup, once it has said
  bool askingCaps_ = false;
  QTimer fold_;
  std::string pendingLine_;
  size_t pendingCount_ = 0;
  std::optional<Outgoing> outgoing_;
  uint lastId_ = 0;
  std::vector<uint> ids_;
};

Notifier::Notifier(Window& window) : impl_(std::make_unique<Impl>(window.qwidget())) {}

Notifier::~Notifier() = default;

void Notifier::linesArrived(std::string_view newest, size_t count) {
  impl_->linesArrived(newest, count);
}

bool Notifier::available() const { return impl_->available(); }

}  // namespace toolkit
