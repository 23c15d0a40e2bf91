// The program entry: the start-up sequence, the UI loop, and the shut-down.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "chat/conn.h"
#include "chat/fatal.h"
#include "chat/reader_task.h"
#include "protocol/records.h"
#include "protocol/requests.h"
#include "toolkit/application.h"
#include "toolkit/border_layout.h"
#include "toolkit/entry.h"
#include "toolkit/label.h"
#include "toolkit/notifier.h"
#include "toolkit/scroll_view.h"
#include "toolkit/window.h"
#include "toolkit/zoom.h"
#include "window/log_view.h"
#include "window/message_notices.h"
#include "window/submit.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESK_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TESK_LEAK_CHECK 1
#endif
#ifdef TESK_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

constexpr const char* kTitle = "orvik's tesk chat reader";

// Runs a function when the scope ends.
template <class F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F f) : f_(std::move(f)) {}
  ~ScopeGuard() { f_(); }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

 private:
  F f_;
};

// Ends the process at once with status, without running destructors: the reader task's
// thread may still be using the connection, the application object and the widgets.
[[noreturn]] void endProcess(int status) {
  std::fflush(nullptr);
#ifdef TESK_LEAK_CHECK
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}

}  // namespace

int main() {
  toolkit::Application a;
  a.setFatalHandler([](const std::string& text) { chat::fatal("display error: " + text); });
  auto created = toolkit::Window::create(a, kTitle);
  if (!created) chat::fatal("display error: " + created.error().text);
  toolkit::Window& w = **created;
  w.resize({800, 600});

  toolkit::Label logLabel;
  logLabel.setWrapping(true);
  toolkit::ScrollView scroll(&logLabel);
  scroll.setMinSize({800, 400});
  toolkit::Entry msgBox;
  // A message that arrives while the window is not active is shown as a desktop notification.
  toolkit::Notifier notifier(w);
  window::MessageNotices notices(a, notifier);

  // No window is shown yet, so a failed connection ends the process before one appears.
  // From here until the UI loop runs, an interrupt goes into the connection's interrupt
  // queue, where nothing reads it.
  // The connection object itself is never destroyed: the reader task may use it up to the
  // end of the process.
  chat::Conn& conn = chat::initConnection();
  {
    ScopeGuard closeConn([&] { chat::closeConnection(conn); });

    // The subscribe request is the first on the connection and goes out before the reader
    // task starts reading.
    chat::sendMessage(conn, protocol::subscribeRequest());

    chat::startReader(
        conn,
        [&a, &scroll, &logLabel](const chat::LogPiece& piece) {
          window::appendLogSafely(a, scroll, logLabel, piece.text, piece.continued);
        },
        chat::HandOff::EachRead, [&notices](std::string_view line) { notices.noteSafely(line); });

    // A signal ends the program with status 0 whatever the UI thread is doing. When the loop
    // has not ended a second after it, a post that a peer has held for a second is abandoned,
    // and the loop then ends as for any other signal. Held anywhere else (a long layout, a
    // paint, a paste), or still held half a second later, the UI thread cannot come back to
    // the shut-down: the signal watcher sends the close alert itself, within its own bound,
    // and ends the process. (The watcher outlives the loop only while this runs, so the UI
    // thread's own shut-down waits for it and never closes the connection a second time.)
    a.setOnQuitStalled([&conn, abandoned = false]() mutable {
      if (!abandoned && chat::abandonHeldWrite(conn, std::chrono::seconds(1))) {
        abandoned = true;
        return;
      }
      chat::closeConnection(conn);
      // Nothing waits in stdio's buffers (each echo is one write), and a leak check would
      // find the UI thread's objects in use: the process just ends.
      _exit(0);
    });

    msgBox.setOnSubmitted(window::makeSubmitHandler(
        [&conn](protocol::jsonMessage request) { chat::sendMessage(conn, std::move(request)); },
        msgBox));

    toolkit::BorderLayout content(&msgBox, &scroll);
    w.setContent(&content);
    toolkit::TextZoom zoom(msgBox, logLabel, scroll);
    w.showAndRun();
  }
  endProcess(0);
}
