/*
 * Opens one named D-Bus connection on the first call and keeps the outcome in a static, so later
 * calls look the connection up by name or return nullopt.
 */
#include "toolkit/session_bus.h"

#include <QString>

namespace toolkit {

namespace {

const QString kConnectionName = QStringLiteral("tesk-session");

}  // namespace

bool sessionBusAddressSet() {
  const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  return !address.isEmpty() && !address.startsWith(kNoSessionBus);
}

std::optional<QDBusConnection> sessionBus() {
  enum class State { untried, connected, failed };
  static State state = State::untried;
  if (state == State::untried) {
    // Set before the attempt, so a missing address or a failed connection stays final, even if the
    // variable is set later.
    state = State::failed;
    if (sessionBusAddressSet()) {
      QDBusConnection bus = QDBusConnection::connectToBus(
          QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), kConnectionName);
      if (bus.isConnected()) {
        state = State::connected;
      } else {
        QDBusConnection::disconnectFromBus(kConnectionName);
      }
    }
  }
  if (state != State::connected) return std::nullopt;
  return QDBusConnection(kConnectionName);
}

}  // namespace toolkit
