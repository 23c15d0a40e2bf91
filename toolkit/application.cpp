#include "toolkit/application.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <cstdlib>
#include <mutex>

#include "toolkit/color_scheme.h"
#include "toolkit/palette.h"
#include "toolkit/session_bus.h"

namespace toolkit {

namespace {

// Qt's message handler reaches no object: the handler to end the process is kept here.
std::mutex gFatalMutex;
Application::FatalHandler gFatal;

void onQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
  // Qt ends the process itself after these: with a fatal message (it aborts), and when the
  // connection to the X server breaks (it exits with status 1 after its warning). Both become
  // the program's one dated line. Every other message of Qt's is dropped: standard error
  // carries only that line.
  bool fatal = type == QtFatalMsg || message.startsWith(QLatin1String("The X11 connection broke"));
  if (!fatal) return;
  Application::FatalHandler handler;
  {
    std::lock_guard lock(gFatalMutex);
    handler = gFatal;
  }
  if (handler) handler(message.toStdString());
  std::_Exit(1);
}

base::Status checkDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return base::Error("DISPLAY is not set");
  int screen = 0;
  xcb_connection_t* c = xcb_connect(name, &screen);
  int error = xcb_connection_has_error(c);
  xcb_disconnect(c);
  if (error != 0) return base::Error(std::string("cannot open display ") + name);
  return {};
}

}  // namespace

Application::Application() = default;

Application::~Application() { colorScheme_.reset(); }

void Application::setFatalHandler(FatalHandler handler) {
  std::lock_guard lock(gFatalMutex);
  gFatal = std::move(handler);
}

base::Status Application::openDisplay() {
  if (qt_ != nullptr) return {};
  // Qt aborts when it cannot reach the display: it is tried first.
  if (base::Status display = checkDisplay(); !display) return display;
  qInstallMessageHandler(onQtMessage);
  qputenv("QT_QPA_PLATFORM", "xcb");
  // Without a session bus address the D-Bus library starts a bus of its own for the display
  // (autolaunch) as soon as anything asks for the session bus, as Qt's accessibility and
  // desktop parts do at start: "disabled:" tells it that there is none. Programs the client
  // starts (a link's opener) inherit it.
  if (!sessionBusAddressSet()) qputenv("DBUS_SESSION_BUS_ADDRESS", kNoSessionBus);
  // Qt reads options from its arguments (-platform, -reverse, -display ...): it is given
  // only a name.
  static int argc = 1;
  static char name[] = "tesk-chat";
  static char* argv[] = {name, nullptr};
  qt_ = std::make_unique<QApplication>(argc, argv);
  applyColorScheme(ColorScheme::dark);
  colorScheme_ = std::make_unique<ColorSchemeSource>(applyColorScheme);
  return {};
}

void Application::quit() {
  quit_.store(true, std::memory_order_release);
  if (qt_ != nullptr) {
    QMetaObject::invokeMethod(
        qt_.get(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  }
  // An empty function wakes a loop that waits on the queue, and never one that is gone.
  driver_.runLater([] {});
}

}  // namespace toolkit
