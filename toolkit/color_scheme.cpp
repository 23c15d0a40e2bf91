/*
 * Finds the system's colour scheme and reports it through one callback. The portal is asked for
 * its interface version first, then for the setting with the method that version has, while a
 * signal subscription brings later changes. No session bus, a failed call or a passed deadline
 * leads to the XSETTINGS theme name instead. Both routes end in Impl::set(), which drops repeats,
 * and an answer from the portal outranks the theme name whenever it comes.
 */
#include "toolkit/color_scheme.h"

#include <xcb/xcb.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QTimer>
#include <cstdlib>
#include <cstring>

#include "toolkit/dbus_signals.h"
#include "toolkit/session_bus.h"
#include "toolkit/xsettings.h"

namespace toolkit {

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// A value with every variant around it taken off: version 1 of the portal's Read wraps the
// value in a second variant.
QVariant unwrapped(QVariant v) {
  while (v.metaType() == QMetaType::fromType<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
  return v;
}

// The XSETTINGS theme name of screen 0, read from the selection owner's property.
std::optional<std::string> xsettingsThemeName() {
  // Null when there is no application object or Qt does not run on X11. The connection is borrowed
  // from Qt, so it must not be closed here.
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr) return std::nullopt;
  xcb_connection_t* c = x11->connection();
  // Waits for the server's reply; a failed request gives XCB_ATOM_NONE, which the check below
  // turns into no name.
  auto atom = [c](const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
  };
  const xcb_atom_t selection = atom("_XSETTINGS_S0");
  const xcb_atom_t settings = atom("_XSETTINGS_SETTINGS");
  if (selection == XCB_ATOM_NONE || settings == XCB_ATOM_NONE) return std::nullopt;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
  const xcb_window_t window = owner ? owner->owner : xcb_window_t{XCB_WINDOW_NONE};
  std::free(owner);
  if (window == XCB_WINDOW_NONE) return std::nullopt;
  // The settings are a few kilobytes; 64 KiB is far more than any manager publishes.
  xcb_get_property_reply_t* property = xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, settings, settings, 0, 16384), nullptr);
  // The owner's window can go away between the two requests, so a missing reply counts as no theme
  // name.
  if (property == nullptr) return std::nullopt;
  // The length of 16384 asked for above is in units of four bytes. This view points into the
  // reply, so the reply may be freed only after the name has been copied out of it.
  std::string_view bytes(static_cast<const char*>(xcb_get_property_value(property)),
                         static_cast<size_t>(xcb_get_property_value_length(property)));
  std::optional<std::string> name = xsettingsString(bytes, "Net/ThemeName");
  std::free(property);
  return name;
}

}  // namespace

ColorScheme schemeFromPortal(uint32_t value) {
  return value == 2 ? ColorScheme::light : ColorScheme::dark;
}

ColorScheme schemeFromThemeName(const std::optional<std::string>& themeName) {
  if (!themeName) return ColorScheme::dark;
  return themeNameIsDark(*themeName) ? ColorScheme::dark : ColorScheme::light;
}

// Holds the state of the lookup. XSETTINGS is read at most once and never after a portal value,
// while a portal value replaces an XSETTINGS one at any time.
class ColorSchemeSource::Impl : public QObject {
 public:
  // Without a bus the callback runs before this constructor returns, so it must not rely on the
  // ColorSchemeSource being in place yet.
  explicit Impl(std::function<void(ColorScheme)> onScheme) : onScheme_(std::move(onScheme)) {
    std::optional<QDBusConnection> bus = sessionBus();
    if (!bus) {
      fromXSettings();
      return;
    }
    signals_.onSettingChanged = [this](const QDBusMessage& signal) {
      const QVariantList a = signal.arguments();
      if (a.size() == 3 && a[0].toString() == kNamespace && a[1].toString() == kKey)
        fromPortal(unwrapped(a[2]));
    };
    // Subscribed before the first question is sent, so that a change made while the calls are
    // under way is not missed.
    bus->connect(kPortal, kPath, kSettings, QStringLiteral("SettingChanged"), &signals_,
                 SLOT(settingChanged(QDBusMessage)));
    // A portal that does not answer in time is taken as none; should it answer later, its
    // answer still counts.
    QTimer::singleShot(kDeadlineMs, this, [this] {
      if (!known_) fromXSettings();
    });
    QDBusMessage version = QDBusMessage::createMethodCall(
        kPortal, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    version.setArguments({kSettings, QStringLiteral("version")});
    // The connection is captured by value: the local one is gone by the time the reply arrives,
    // and the second call needs it.
    call(*bus, version, [this, bus](const QDBusMessage& reply) {
      if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        fromXSettings();
        return;
      }
      // ReadOne came with version 2; version 1 has only Read.
      const bool readOne = unwrapped(reply.arguments().at(0)).toUInt() >= 2;
      QDBusMessage read = QDBusMessage::createMethodCall(
          kPortal, kPath, kSettings, readOne ? QStringLiteral("ReadOne") : QStringLiteral("Read"));
      read.setArguments({kNamespace, kKey});
      // Each call has its own deadline, while the timer covers both. If each reply takes 400 ms,
      // the timer falls back to XSETTINGS at 500 ms and the portal's value takes over at 800 ms.
      call(*bus, read, [this](const QDBusMessage& answer) {
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
          fromXSettings();
          return;
        }
        fromPortal(unwrapped(answer.arguments().at(0)));
      });
    });
  }

 private:
  void call(const QDBusConnection& bus, const QDBusMessage& message,
            std::function<void(const QDBusMessage&)> then) {
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, kDeadlineMs), this);
    // With this object as context and as the watcher's parent, a reply that comes after its
    // destruction calls nothing.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [then = std::move(then)](QDBusPendingCallWatcher* w) {
              w->deleteLater();
              then(w->reply());
            });
  }

  void fromPortal(const QVariant& value) {
    bool ok = false;
    const uint32_t v = value.toUInt(&ok);
    // Set even when the value is not a number, which counts as 0 and so as dark: the portal has
    // answered, and XSETTINGS must not override it.
    fromPortal_ = true;
    set(schemeFromPortal(ok ? v : 0));
  }

  void fromXSettings() {
    // Several paths can get here, for instance the timer and then a failed call; only the first
    // reads the property.
    if (fromPortal_ || xsettingsRead_) return;
    xsettingsRead_ = true;
    set(schemeFromThemeName(xsettingsThemeName()));
  }

  void set(ColorScheme scheme) {
    // The first scheme is reported even when it equals the initial dark, because known_ is still
    // false.
    if (known_ && scheme == scheme_) return;
    known_ = true;
    scheme_ = scheme;
    onScheme_(scheme);
  }

  std::function<void(ColorScheme)> onScheme_;
  DBusSignals signals_;
  bool known_ = false;
  bool fromPortal_ = false;
  bool xsettingsRead_ = false;
  ColorScheme scheme_ = ColorScheme::dark;
};

ColorSchemeSource::ColorSchemeSource(std::function<void(ColorScheme)> onScheme)
    : impl_(std::make_unique<Impl>(std::move(onScheme))) {}

// Defined here, where Impl is complete, as its unique_ptr needs in order to delete it.
ColorSchemeSource::~ColorSchemeSource() = default;

}  // namespace toolkit
