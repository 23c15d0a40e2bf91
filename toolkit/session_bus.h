#pragma once

// The session bus that the toolkit's desktop parts share (notifications, the colour scheme):
// connected once, at the first need, to the address in DBUS_SESSION_BUS_ADDRESS and to no
// other. Without that variable nothing is connected, and the application object sets it to
// kNoSessionBus, so that no bus is ever started for the display (the D-Bus library's
// autolaunch) by Qt's own parts either. UI thread only.

#include <QDBusConnection>
#include <optional>

namespace toolkit {

// The address that says there is no session bus, so that none is started.
inline constexpr const char* kNoSessionBus = "disabled:";

// Whether DBUS_SESSION_BUS_ADDRESS names a bus (set, not empty, not kNoSessionBus).
bool sessionBusAddressSet();

// The connection, or nullopt without an address or when connecting failed (which is not tried
// again). Connecting to a local socket answers at once, or fails at once.
std::optional<QDBusConnection> sessionBus();

}  // namespace toolkit
