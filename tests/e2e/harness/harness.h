#pragma once

// What the window tests need around the real client: a private network namespace (so the
// client's fixed port 8443 is free in every test process), a forwarder from that port to
// the scripted server, an Xvfb of its own, an X client to look at and close the window,
// xdotool for real key presses, and the client as a child process.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/json_codec.h"

struct _XDisplay;

namespace guitest {

using namespace std::chrono_literals;

// The client window's title, which the tests find it by.
inline constexpr const char* kTitle = "orvik's tesk chat reader";
// The chat server's port that the client was built with (the tests forward it to their own
// server in a private network namespace).
inline constexpr uint16_t kChatPort = TESK_CHAT_PORT;

// The JSON text of m as the client sends it, or the encoder's error between angle brackets.
inline std::string encoded(const protocol::jsonMessage& m) {
  auto bytes = protocol::encodeMessage(m);
  return bytes ? *bytes : "<" + bytes.error().text + ">";
}

// Moves this process into a network namespace of its own with loopback up, in a user
// namespace of its own first so that no root is needed. Only the first call acts, and it must
// come while the process has one thread. Returns the one line that says what the machine
// lacks, empty on success.
std::string enterPrivateNetwork();

// A program a test runs and the Debian package that installs it.
struct Program {
  const char* name;  // looked up on PATH; a path with a slash is taken as it is
  const char* package;
};
// One line naming each of programs that is not installed, with its Debian package; empty
// when all are.
std::string missingPrograms(const std::vector<Program>& programs);
// What every window test runs: Xvfb, xdotool, xclip and xprop.
std::string missingWindowPrograms();

// A listening socket on the loopback address of family (AF_INET or AF_INET6) at port, or -1.
int listenOn(int family, uint16_t port);
// A socket connected to 127.0.0.1:port, or -1.
int connectLoopback(uint16_t port);

// Accepts on 127.0.0.1 and ::1 at port and forwards every connection to 127.0.0.1:target.
class PortForward {
 public:
  PortForward(uint16_t port, uint16_t target);
  ~PortForward();
  bool ok() const { return ok_; }

 private:
  void run();
  std::vector<int> listeners_;
  int stop_[2] = {-1, -1};
  uint16_t target_;
  bool ok_ = false;
  std::thread thread_;
};

// An Xvfb on a display number it picks itself.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  const std::string& display() const { return display_; }  // ":N", empty when it failed
  std::string log() const;                                 // what Xvfb wrote on stderr

 private:
  bool start();
  pid_t pid_ = -1;
  std::string display_;
  std::string logPath_;
};

struct WindowInfo {
  unsigned long id = 0;
  std::string title;
  int width = 0, height = 0;
  bool mapped = false;
  int minWidth = 0, minHeight = 0;  // from WM_NORMAL_HINTS, 0 when unset
};

// A connection to the display for looking at the client's window.
class XClient {
 public:
  explicit XClient(const std::string& display);
  ~XClient();
  bool ok() const { return display_ != nullptr; }
  // The top-level window titled title, mapped or not.
  std::optional<WindowInfo> find(const std::string& title);
  // Waits until the window titled title is mapped.
  std::optional<WindowInfo> waitMapped(const std::string& title,
                                       std::chrono::milliseconds limit = 10s);
  // From watchMaps on, every window mapped on the screen is an event, so that a test can tell
  // that a window was not mapped at all for a while, not only that it is not mapped now.
  void watchMaps();
  // Waits up to limit for a map event of the window titled title; its id.
  std::optional<unsigned long> waitMapEvent(const std::string& title,
                                            std::chrono::milliseconds limit);
  // Asks the window to close as a window manager does: WM_PROTOCOLS / WM_DELETE_WINDOW.
  void sendDeleteWindow(unsigned long window);
  // Returns once the server has resized the window: the client's configure event is queued
  // before anything another connection sends after this.
  void resize(unsigned long window, int width, int height);
  // Gives the window the keyboard focus and waits until the server says it has it.
  bool focus(unsigned long window, std::chrono::milliseconds limit = 10s);

  // A mapped window of this connection's own, to take the focus away from the client's.
  unsigned long createWindow();
  // Points the root window's _NET_SUPPORTING_WM_CHECK at a window that no longer exists, as a
  // window manager that has gone leaves it. The property lives as long as this connection.
  void setStaleWmCheck();
  // The urgency bit of the window's WM_HINTS.
  bool urgent(unsigned long window);
  // The images of the window's _NET_WM_ICON, as non-premultiplied ARGB.
  struct Icon {
    int width = 0, height = 0;
    std::vector<uint32_t> argb;
  };
  std::vector<Icon> icons(unsigned long window);
  // The window's pixels in the rectangle, as 0xRRGGBB, row by row.
  std::vector<uint32_t> capture(unsigned long window, int x, int y, int width, int height);

 private:
  ::_XDisplay* display_ = nullptr;
};

// Runs a command with DISPLAY set; returns its exit status.
int run(const std::string& display, const std::string& command);

// Makes text (any bytes) the content of the selection ("clipboard" or "primary"), through
// xclip, which serves it until another program takes the selection.
bool setSelection(const std::string& display, const std::string& selection,
                  const std::string& text);

// The client as a child process; standard output and error go to files.
class Child {
 public:
  // env adds to (or, with an empty value, removes from) this process's environment; args
  // follow the program's name.
  Child(const std::string& path, const std::map<std::string, std::string>& env,
        const std::vector<std::string>& args = {});
  ~Child();
  pid_t pid() const { return pid_; }
  // Waits for the exit; the status as a shell gives it (128 + signal), or nullopt on timeout.
  std::optional<int> wait(std::chrono::milliseconds limit = 15s);
  std::string out() const;
  std::string err() const;
  // Waits until standard output holds at least lines lines.
  bool waitOutLines(size_t lines, std::chrono::milliseconds limit = 10s) const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string outPath_, errPath_;
};

}  // namespace guitest
