#pragma once

// The session bus that the toolkit's desktop parts share (notifications, the colour scheme):
// connected once, at the first need, to the address in DBUS_SESSION_BUS_ADDRESS and to no
// other. Without that variable nothing is connected, so no bus is ever started for the
// display (the D-Bus library's autolaunch). UI thread only.

#include <QDBusConnection>
#include <optional>

namespace toolkit {

bool sessionBusAddressSet();

// The connection, or nullopt without an address or when connecting failed (which is not tried
// again). Connecting to a local socket answers at once, or fails at once.
std::optional<QDBusConnection> sessionBus();

}  // namespace toolkit
