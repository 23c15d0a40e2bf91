#pragma once

// The desktop portal's settings of the test's own on a session bus
// (org.freedesktop.portal.Desktop, interface org.freedesktop.portal.Settings), serving only
// org.freedesktop.appearance color-scheme: its version property, Read (whose value version 1
// wraps in a second variant, as Debian 12's portal does) and, from version 2, ReadOne; set()
// changes the value and emits SettingChanged, as the desktop does when the user switches.

#include <atomic>
#include <cstdint>
#include <string>

#include "tests/e2e/gui/bus_service.h"

namespace guitest {

class SettingsPortal {
 public:
  SettingsPortal(const std::string& busAddress, uint32_t version, uint32_t colorScheme);

  const std::string& error() const { return service_.error(); }
  void set(uint32_t colorScheme);

 private:
  bool handle(const QDBusMessage& call, const QDBusConnection& bus);  // on the service's thread

  const uint32_t version_;
  std::atomic<uint32_t> colorScheme_;
  BusService service_;  // last: it serves from its thread until it is gone
};

}  // namespace guitest
