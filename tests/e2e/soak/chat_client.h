#pragma once

// The client assembled in the test process the way main assembles it: the application
// object, the window, the log label in its scroll view and the entry in a border layout, the
// real connection with its subscribe request, the real reader appending through
// appendLogSafely, and the real submit handler on the entry. The reader runs on a thread
// that the client joins, so a test ends with nothing left running.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QObject>

#include "chat/connection.h"
#include "toolkit/application.h"
#include "toolkit/border_layout.h"
#include "toolkit/entry.h"
#include "toolkit/label.h"
#include "toolkit/scroll_view.h"
#include "toolkit/window.h"

class QWidget;

namespace soak {

class InProcessClient {
 public:
  // Made on the UI thread (the test's main thread), before any other UI work.
  InProcessClient();
  ~InProcessClient();
  InProcessClient(const InProcessClient&) = delete;
  InProcessClient& operator=(const InProcessClient&) = delete;

  // Opens the window on $DISPLAY and connects to the scripted server on localhost:port, in
  // main's order. Gives the failure's text, or nothing.
  std::optional<std::string> open(uint16_t port);

  // Shows the window and runs the UI loop until quit(); UI thread only.
  void run() { window_->showAndRun(); }
  // Ends the UI loop, from any thread.
  void quit() { app_.quit(); }

  // Runs f on the UI thread and waits for it; false when it was dropped (the loop ended).
  bool onUi(const std::function<void()>& f) { return app_.driver().runAndWait(f); }

  // The widgets; touch them on the UI thread only.
  toolkit::Label& logLabel() { return logLabel_; }
  toolkit::Entry& msgBox() { return msgBox_; }
  // Presses Return in the entry, as the keyboard does: the key event goes to its Qt widget,
  // whose key handling calls the submit handler. UI thread only.
  void pressReturn();

  // How many times the window and the entry have been drawn (paint events of any of their
  // widgets) since open(); UI thread only.
  size_t windowPaints() const { return paints_.window; }
  size_t entryPaints() const { return paints_.entry; }
  // Waits, from a thread other than the UI thread, until the window has been drawn more than
  // `after` times (the entry, with entry set); false when it has not within limit.
  bool waitPainted(size_t after, bool entry, std::chrono::milliseconds limit);

 private:
  toolkit::Application app_;
  std::unique_ptr<toolkit::Window> window_;
  toolkit::Label logLabel_;
  toolkit::ScrollView scroll_{&logLabel_};
  toolkit::Entry msgBox_;
  std::unique_ptr<toolkit::BorderLayout> content_;
  std::unique_ptr<chat::Conn> conn_;
  std::thread reader_;
  // Counts the paint events of the window's widgets, from an event filter on the application.
  struct Paints : QObject {
    bool eventFilter(QObject* watched, QEvent* event) override;
    QWidget* top = nullptr;
    QWidget* entryWidget = nullptr;
    size_t window = 0;
    size_t entry = 0;
  };
  Paints paints_;
};

// The resident memory of this process in bytes (/proc/self/statm).
size_t residentBytes();

}  // namespace soak
