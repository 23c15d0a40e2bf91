/*
 * Serves the appearance colour scheme to portal clients from one atomic number. Calls arrive at
 * handle() on the bus service's thread, while set() runs on its caller's, so that number is the
 * one changing value of this class the two share. The version is fixed at construction and decides
 * which read methods exist.
 */
#include "tests/e2e/gui/settings_portal.h"

#include <QDBusVariant>

namespace guitest {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// Wrapping in QDBusVariant makes Qt send the D-Bus type variant instead of the bare number;
// applied twice it gives a variant inside a variant.
QVariant variant(const QVariant& v) { return QVariant::fromValue(QDBusVariant(v)); }

}  // namespace

SettingsPortal::SettingsPortal(const std::string& busAddress, uint32_t version,
                               uint32_t colorScheme)
    : version_(version),
      colorScheme_(colorScheme),
      service_(
          busAddress, kService, kPath,
          [this](const QDBusMessage& m, const QDBusConnection& bus) { return handle(m, bus); }) {}

void SettingsPortal::set(uint32_t colorScheme) {
  // Stored before the signal is sent, so a client that reads again on SettingChanged gets the new
  // value.
  colorScheme_ = colorScheme;
  QDBusMessage signal =
      QDBusMessage::createSignal(kPath, kSettings, QStringLiteral("SettingChanged"));
  signal << kNamespace << kKey << variant(QVariant::fromValue(colorScheme));
  service_.send(signal);
}

bool SettingsPortal::handle(const QDBusMessage& m, const QDBusConnection& bus) {
  const QVariantList a = m.arguments();
  if (m.interface() == QLatin1String("org.freedesktop.DBus.Properties") &&
      m.member() == QLatin1String("Get") && a.size() == 2 && a[0].toString() == kSettings &&
      a[1].toString() == QLatin1String("version")) {
    bus.send(m.createReply(variant(QVariant::fromValue(version_))));
    return true;
  }
  // False means that nothing was answered here, as for properties other than version; each path
  // that returns true has sent one reply.
  if (m.interface() != kSettings) return false;
  const bool read = m.member() == QLatin1String("Read");
  // With version 1, ReadOne gets the UnknownMethod error below.
  const bool readOne = m.member() == QLatin1String("ReadOne") && version_ >= 2;
  if (!read && !readOne) {
    bus.send(
        m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), m.member()));
    return true;
  }
  if (a.size() != 2 || a[0].toString() != kNamespace || a[1].toString() != kKey) {
    bus.send(m.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                QStringLiteral("Requested setting not found")));
    return true;
  }
  const QVariant value = QVariant::fromValue(colorScheme_.load());
  // Version 1's Read wraps the value's variant in another.
  bus.send(m.createReply(read ? variant(variant(value)) : variant(value)));
  return true;
}

}  // namespace guitest
