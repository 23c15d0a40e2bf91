#pragma once

// Where the toolkit's D-Bus signals arrive: QtDBus delivers a signal only to a slot of Qt's
// meta-object system, so this object has one slot for each signature the toolkit listens to,
// and hands each to a plain function.

#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <functional>

namespace toolkit {

class DBusSignals : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // org.freedesktop.Notifications: ActionInvoked(u id, s action_key).
  std::function<void(uint id, const QString& action)> onActionInvoked;
  // org.freedesktop.Notifications: NotificationClosed(u id, u reason).
  std::function<void(uint id, uint reason)> onNotificationClosed;
  // org.freedesktop.portal.Settings: SettingChanged(s namespace, s key, v value), taken as
  // the whole message (QtDBus does not match a slot's QDBusVariant to the signal's variant).
  std::function<void(const QDBusMessage& signal)> onSettingChanged;

 public slots:
  void actionInvoked(uint id, const QString& action) {
    if (onActionInvoked) onActionInvoked(id, action);
  }
  void notificationClosed(uint id, uint reason) {
    if (onNotificationClosed) onNotificationClosed(id, reason);
  }
  void settingChanged(const QDBusMessage& signal) {
    if (onSettingChanged) onSettingChanged(signal);
  }
};

}  // namespace toolkit
