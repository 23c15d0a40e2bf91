#pragma once

// The application object: its UI driver hands work to the UI thread, and quit() ends the UI
// loop from any thread. The queue needs no display, so the log and its queue work without
// one; openDisplay() connects to the X server and makes Qt's application object on it.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "toolkit/runloop/ui_driver.h"

class QApplication;

namespace toolkit {

class ColorSchemeSource;

class Application {
 public:
  // Made on the process's initial thread, which becomes the UI thread.
  Application();
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  UiDriver& driver() { return driver_; }

  // What ends the process when the display fails under Qt (it cannot be reached, or the
  // connection to it breaks): called with the display's own text, and never returns.
  using FatalHandler = std::function<void(const std::string& text)>;
  void setFatalHandler(FatalHandler handler);

  // Connects to the X server that DISPLAY names and makes Qt's application object, on the
  // xcb platform whatever the session says, with none of the process's arguments. Qt's own
  // messages are kept off standard error. The error is the display's text. From then on the
  // application's palette follows the system's light or dark theme.
  base::Status openDisplay();
  bool displayOpen() const { return qt_ != nullptr; }

  // Ends the UI loop soon, from any thread (the signal watcher, a test).
  void quit();

  // Called on the signal watcher's thread when the loop has not ended a second after SIGINT
  // or SIGTERM, and every half second after: the UI thread is held (in a write the peer does
  // not take, a long layout or paint), and this can let it go or end the process.
  void setOnQuitStalled(std::function<void()> onStalled) { onQuitStalled_ = std::move(onStalled); }
  const std::function<void()>& onQuitStalled() const { return onQuitStalled_; }
  bool quitRequested() const { return quit_.load(std::memory_order_acquire); }

 private:
  UiDriver driver_;
  std::atomic<bool> quit_{false};
  std::unique_ptr<QApplication> qt_;
  // The system's light or dark theme, followed from the display's opening on.
  std::unique_ptr<ColorSchemeSource> colorScheme_;
  std::function<void()> onQuitStalled_;
};

}  // namespace toolkit
