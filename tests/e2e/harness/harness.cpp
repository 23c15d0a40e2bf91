/*
 * Sets up an isolated place for a GUI client to run in and gives tests the means to drive and
 * observe it. enterPrivateNetwork() has to come before an Xvfb is made, since the flag it sets
 * decides how that server is started. The display name Xvfb obtains is what XClient, run() and
 * setSelection() take to reach the same screen. PortForward carries TCP connections on threads of
 * its own, and Child runs a program whose output goes to files that can be read while it runs.
 * Waits check a steady clock deadline, so changes of the system time do not affect them.
 */
#include "tests/e2e/harness/harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/read_file.h"

#include "tests/support/namespaces.h"

extern char** environ;

namespace guitest {

namespace {

// Set once this process has a network namespace of its own.
bool inPrivateNetwork = false;

std::string bringLoopbackUp() {
  // Only a handle for the ioctls below; nothing is sent through it.
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (ioctl(s, SIOCGIFFLAGS, &ifr) != 0) {
    error = std::string("SIOCGIFFLAGS: ") + std::strerror(errno);
  } else {
    // Added to the flags just read, so that those already set are kept.
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0)
      error = std::string("SIOCSIFFLAGS: ") + std::strerror(errno);
  }
  close(s);
  return error.empty() ? error : "the private network's loopback: " + error;
}

}  // namespace

std::string enterPrivateNetwork() {
  // The static's initializer runs once, so a failure is kept too: later calls return the same
  // message and do not try again.
  static const std::string error = [] {
    // In a user namespace of its own the process may make a network namespace without root;
    // root also does without one, where the kernel allows no user namespaces.
    const std::string userError = testsupport::enterUserNamespace();
    // Tried even when the user namespace failed; userError is reported only if this fails as well.
    if (unshare(CLONE_NEWNET) != 0) {
      const std::string netError = std::strerror(errno);
      return "the window tests need a network namespace of their own, and so a user namespace "
             "or root: " +
             (userError.empty() ? "" : userError + "; ") + "unshare(CLONE_NEWNET): " + netError;
    }
    // Set before the loopback is tried, because the process has changed namespace whether or not
    // that succeeds.
    inPrivateNetwork = true;
    return bringLoopbackUp();
  }();
  return error;
}

std::string missingPrograms(const std::vector<Program>& programs) {
  auto installed = [](const std::string& name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
    std::stringstream dirs(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
      // Empty PATH entries, which a shell takes as the current directory, are skipped.
      if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
  };
  std::string line;
  for (const Program& p : programs) {
    if (installed(p.name)) continue;
    // Two missing programs give "not installed: Xvfb (Debian package xvfb), xclip (Debian package
    // xclip)".
    line += (line.empty() ? "not installed: " : ", ") + std::string(p.name) + " (Debian package " +
            p.package + ")";
  }
  return line;
}

std::string missingWindowPrograms() {
  return missingPrograms(
      {{"Xvfb", "xvfb"}, {"xdotool", "xdotool"}, {"xclip", "xclip"}, {"xprop", "x11-utils"}});
}

// ---- PortForward

int listenOn(int family, uint16_t port) {
  int s = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int one = 1;
  // Lets the port be bound again while connections of an earlier listener are still in TIME_WAIT.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    // Keeps this socket to IPv6 alone, as IPv4 gets a listener of its own on the same port.
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    rc = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || listen(s, 8) != 0) {
    close(s);
    return -1;
  }
  return s;
}

int connectLoopback(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // If socket() failed, s is -1 and connect() fails too, so the caller still gets -1.
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

namespace {

// Copies from one socket to the other until the reading ends: a FIN goes on as a half close,
// a reset as a reset. Each direction has a thread of its own, so that a peer that stops
// reading holds up only what is sent to it, never what it sends.
void copyOneWay(int from, int to) {
  char buf[16384];
  while (true) {
    ssize_t n = read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Only the writing side of the target is closed: the other thread goes on copying, so a peer
    // that has finished sending can still receive the rest of its answer.
    if (n == 0) {
      shutdown(to, SHUT_WR);
      return;
    }
    if (n < 0) {
      // Closed with a zero linger, the other socket ends with a reset; ending the other
      // direction's read lets both be closed now.
      linger l{1, 0};
      setsockopt(to, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      shutdown(to, SHUT_RD);
      return;
    }
    // send() may take only a part: of 16384 bytes with 10000 taken, the next round sends 6384 from
    // offset 10000.
    for (ssize_t done = 0; done < n;) {
      // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and
      // end the test process.
      ssize_t w = send(to, buf + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        shutdown(from, SHUT_RD);
        return;
      }
      done += w;
    }
  }
}

// Owns both sockets and closes them at the end. One direction runs on a second thread, the other
// on this one.
void pump(int a, int b) {
  // Each piece goes on as soon as it is read, as the client's peer sends it: with Nagle's
  // rule the last part of a message would wait for the client's delayed acknowledgement.
  int one = 1;
  setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::thread back(copyOneWay, b, a);
  copyOneWay(a, b);
  // Both threads use both sockets, so neither is closed before the second copy has ended; a
  // descriptor number closed earlier could be reused while the other thread still reads from it.
  back.join();
  close(a);
  close(b);
}

}  // namespace

PortForward::PortForward(uint16_t port, uint16_t target) : target_(target) {
  for (int family : {AF_INET, AF_INET6}) {
    int s = listenOn(family, port);
    if (s >= 0) listeners_.push_back(s);
  }
  // One listener is enough, so a machine without IPv6 still gets a forwarder. With no listener or
  // no pipe, ok() stays false and no thread starts.
  if (listeners_.empty() || pipe2(stop_, O_CLOEXEC) != 0) return;
  // Set before the thread starts, when the listeners and the pipe that run() uses are complete.
  ok_ = true;
  thread_ = std::thread([this] { run(); });
}

void PortForward::run() {
  std::vector<std::thread> pumps;
  while (true) {
    std::vector<pollfd> fds;
    for (int s : listeners_) fds.push_back({s, POLLIN, 0});
    // The stop pipe goes last: fds.back() below is always it, and the accept loop's i + 1 <
    // fds.size() leaves it out.
    fds.push_back({stop_[0], POLLIN, 0});
    // Waits without a limit; the destructor's byte is what wakes it to stop. After an interrupted
    // poll the revents are zero, so the round does nothing and the next one polls again.
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    if (fds.back().revents != 0) break;
    for (size_t i = 0; i + 1 < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      int client = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      int server = connectLoopback(target_);
      // When nothing listens at the target, the client sees its connection close, and the
      // forwarder goes on accepting.
      if (server < 0) {
        close(client);
        continue;
      }
      // From here on the pump closes both sockets.
      pumps.emplace_back(pump, client, server);
    }
  }
  for (auto& t : pumps) t.detach();  // each ends when its connection does
}

PortForward::~PortForward() {
  if (stop_[1] >= 0) {
    char b = 0;
    ssize_t ignored = write(stop_[1], &b, 1);
    (void)ignored;
  }
  // The listeners and the pipe are closed only after the join, because run() polls them until it
  // returns.
  if (thread_.joinable()) thread_.join();
  for (int s : listeners_) close(s);
  for (int fd : stop_) {
    if (fd >= 0) close(fd);
  }
}

// ---- Xvfb

bool Xvfb::start() {
  char tmpl[] = "/tmp/tesk-xvfb-XXXXXX";
  if (mkdtemp(tmpl) != nullptr) logPath_ = std::string(tmpl) + "/log";
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a test that was killed
    // The copy made by dup2 has no close-on-exec flag, so it survives the exec as descriptor 3,
    // the number given to -displayfd.
    dup2(fds[1], 3);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // With no log file, as when mkdtemp failed and the path is empty, stderr goes to /dev/null.
    dup2(log >= 0 ? log : devnull, 2);
    // In a namespace of its own the server's abstract socket is private, and every server
    // there takes display 0; a socket file in the shared /tmp would then replace that of
    // another process's server, whose clients would reach this one. So none is made.
    if (inPrivateNetwork) {
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-nolisten", "unix", "-noreset", static_cast<char*>(nullptr));
    }
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit skips the exit handlers and stdio buffers inherited from
    // the test process; the pipe then closes with no number in it, which the parent takes as a
    // failed start.
    _exit(127);
  }
  // While the parent held its own copy of the write end, read() would never report the end of the
  // pipe if the server died.
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  auto until = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < until) {
    // Polls in slices of 200 ms, so the 15 second deadline is checked even when nothing arrives.
    if (poll(&p, 1, 200) <= 0) continue;
    char c;
    ssize_t n = read(fds[0], &c, 1);
    if (n <= 0) break;
    // The newline ends the number: "99\n" makes the display ":99".
    if (c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    // The process has been reaped, so the destructor must not signal this pid, which may by then
    // belong to another process.
    pid_ = -1;
    return false;
  }
  display_ = ":" + number;
  return true;
}

Xvfb::Xvfb() {
  // Servers starting at the same moment now and then fail to compile their keymap; another
  // try then succeeds.
  for (int attempt = 0; attempt < 3 && !start(); ++attempt) std::this_thread::sleep_for(100ms);
}

// Each attempt to start makes a new log directory, so after retries this reads the latest one.
std::string Xvfb::log() const { return testsupport::readFile(logPath_); }

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

// ---- XClient

namespace {

// The client's windows come and go while a test looks at them; a request about a window that
// has just been destroyed must fail quietly instead of Xlib's default handler ending the test
// process.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XClient::XClient(const std::string& display) {
  // The handler holds for the whole process, not just this connection. Failed requests then show
  // only in what the Xlib calls return, which is why the methods below check those results.
  XSetErrorHandler(ignoreXErrors);
  display_ = XOpenDisplay(display.c_str());
}

XClient::~XClient() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

std::optional<WindowInfo> XClient::find(const std::string& title) {
  if (display_ == nullptr) return std::nullopt;
  // Only direct children of the root are searched. They come in stacking order from the bottom, so
  // of two windows with the same title the lower one is found.
  Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<WindowInfo> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display_, children[i], &name) && name != nullptr) {
      if (title == name) {
        WindowInfo info;
        info.id = children[i];
        info.title = name;
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(display_, children[i], &attrs)) {
          XFree(name);
          continue;  // destroyed since the query
        }
        info.width = attrs.width;
        info.height = attrs.height;
        info.mapped = attrs.map_state == IsViewable;
        XSizeHints hints{};
        long supplied = 0;
        // The minimum size counts only when its flag is set; otherwise both values stay 0.
        if (XGetWMNormalHints(display_, children[i], &hints, &supplied) &&
            (hints.flags & PMinSize)) {
          info.minWidth = hints.min_width;
          info.minHeight = hints.min_height;
        }
        found = info;
      }
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

std::optional<WindowInfo> XClient::waitMapped(const std::string& title,
                                              std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  // The time is checked before the first look, so a limit of zero gives nullopt without a search.
  while (std::chrono::steady_clock::now() < until) {
    auto w = find(title);
    if (w && w->mapped) return w;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

void XClient::watchMaps() {
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  // Waits until the server has taken the selection, so that a window mapped right after this
  // returns is not missed.
  XSync(display_, False);
}

std::optional<unsigned long> XClient::waitMapEvent(const std::string& title,
                                                   std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The queue is emptied before poll(): events that Xlib has already read from the socket no
    // longer make it readable, and poll() would sleep despite them.
    while (XPending(display_) > 0) {
      XEvent e{};
      XNextEvent(display_, &e);
      // Events taken here are gone. A map event of a window with another title is dropped as well,
      // so a later call for that title will not see it.
      if (e.type != MapNotify) continue;
      char* name = nullptr;
      const bool titled =
          XFetchName(display_, e.xmap.window, &name) && name != nullptr && title == name;
      if (name != nullptr) XFree(name);
      if (titled) return e.xmap.window;
    }
    // Rounded up, so that 0.4 ms left polls for 1 ms; rounded down to 0 it would end the wait
    // early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd events{ConnectionNumber(display_), POLLIN, 0};
    poll(&events, 1, static_cast<int>(left.count()));
  }
}

void XClient::sendDeleteWindow(unsigned long window) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the message to the client that created the
  // window, whatever events that client has selected.
  XSendEvent(display_, window, False, NoEventMask, &e);
  XFlush(display_);
}

void XClient::resize(unsigned long window, int width, int height) {
  XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(display_, False);
}

bool XClient::focus(unsigned long window, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // Repeated in each round because the server refuses the focus to a window that is not viewable
    // yet; the error is ignored and the next try may succeed.
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(display_, &focused, &revert);
    if (focused == window) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The window gets no name, so find() and waitMapEvent() pass over it.
unsigned long XClient::createWindow() {
  Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 100, 0, 0, 0);
  XMapWindow(display_, w);
  XSync(display_, False);
  return w;
}

void XClient::setStaleWmCheck() {
  // Creating and destroying a window gives an id that was really allocated but names nothing now.
  // Its number stays in the local variable and goes into the property.
  Window gone = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(display_, gone);
  Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
  XChangeProperty(display_, DefaultRootWindow(display_), check, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&gone), 1);
  XSync(display_, False);
}

bool XClient::urgent(unsigned long window) {
  XWMHints* hints = XGetWMHints(display_, window);
  // A window that has set no WM_HINTS counts as not urgent.
  if (hints == nullptr) return false;
  bool on = (hints->flags & XUrgencyHint) != 0;
  XFree(hints);
  return on;
}

std::vector<XClient::Icon> XClient::icons(unsigned long window) {
  Atom property = XInternAtom(display_, "_NET_WM_ICON", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Icon> out;
  // The length is counted in 32-bit units, so at most 64 MiB of icons are read. The property is
  // left in place.
  if (XGetWindowProperty(display_, window, property, 0, 1 << 24, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) != Success ||
      data == nullptr) {
    return out;
  }
  // Xlib hands 32-bit items over as longs: width, height, then the pixels, image by image.
  const auto* items = reinterpret_cast<const unsigned long*>(data);
  // A lone 16 by 16 image takes 258 items: i moves to 2 past the sizes, then to 258 past the 256
  // pixels, where i + 2 <= count fails and the loop ends.
  for (unsigned long i = 0; format == 32 && i + 2 <= count;) {
    Icon icon{static_cast<int>(items[i]), static_cast<int>(items[i + 1]), {}};
    i += 2;
    auto pixels = static_cast<unsigned long>(icon.width) * static_cast<unsigned long>(icon.height);
    // An image that claims more pixels than are left ends the loop; those read before it are still
    // returned.
    if (pixels > count - i) break;
    for (unsigned long p = 0; p < pixels; ++p)
      icon.argb.push_back(static_cast<uint32_t>(items[i + p]));
    i += pixels;
    out.push_back(std::move(icon));
  }
  XFree(data);
  return out;
}

std::vector<uint32_t> XClient::capture(unsigned long window, int x, int y, int width, int height) {
  std::vector<uint32_t> out;
  XImage* image = XGetImage(display_, window, x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  // A failed request, as for a window that is gone or not viewable, gives an empty vector, so
  // callers should check the size before indexing.
  if (image == nullptr) return out;
  out.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int row = 0; row < height; ++row) {
    // The pixel at col, row lands at index row * width + col: with width 10, column 3 of row 2 is
    // item 23. The mask drops whatever lies above the low 24 bits.
    for (int col = 0; col < width; ++col)
      out.push_back(static_cast<uint32_t>(XGetPixel(image, col, row) & 0xFFFFFF));
  }
  XDestroyImage(image);
  return out;
}

int run(const std::string& display, const std::string& command) {
  // Exported rather than put before the command, so that it holds for every program in a pipeline
  // or list. The shell interprets the command, so quoting is the caller's task.
  std::string full = "export DISPLAY=" + display + "; " + command;
  int rc = std::system(full.c_str());
  // A shell ended by a signal, or one that could not be started, gives -1.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

bool setSelection(const std::string& display, const std::string& selection,
                  const std::string& text) {
  std::string command = "DISPLAY=" + display + " xclip -selection " + selection;
  FILE* pipe = popen(command.c_str(), "w");
  if (pipe == nullptr) return false;
  bool written = std::fwrite(text.data(), 1, text.size(), pipe) == text.size();
  // Closing the pipe is the end of input that xclip waits for; it then moves to the background to
  // serve the selection, which lets pclose() return.
  int rc = pclose(pipe);
  return written && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// ---- Child

Child::Child(const std::string& path, const std::map<std::string, std::string>& env,
             const std::vector<std::string>& args) {
  char tmpl[] = "/tmp/tesk-gui-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  outPath_ = dir + "/out";
  errPath_ = dir + "/err";
  std::map<std::string, std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    // Split at the first equals sign, so "A=b=c" is the name A with the value "b=c". Entries
    // without one are dropped.
    size_t eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v.empty()) {
      all.erase(k);
    } else {
      all[k] = v;
    }
  }
  std::vector<std::string> strings;
  for (const auto& [k, v] : all) strings.push_back(k + "=" + v);
  // Pointers are taken only once strings is complete, since growing the vector could move the text
  // they point to. The same holds for words and argv below.
  std::vector<char*> envp;
  for (auto& s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> words{path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // path is used as given, with no search of PATH. After a failure pid_ is -1, so wait() gives
  // nullopt at once and the destructor has nothing to kill.
  if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
  // A stored status means that the child has been reaped and its pid may be in use again.
  // Otherwise SIGKILL, which cannot be caught or ignored, lets waitpid() finish.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  // A child can be reaped only once, so the status is kept and later calls return it.
  if (status_) return status_;
  auto until = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // A child ended by SIGKILL, signal 9, gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    // Checked after waitpid(), so even a limit of zero looks once.
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(20ms);
  }
  return status_;
}

std::string Child::out() const { return testsupport::readFile(outPath_); }
std::string Child::err() const { return testsupport::readFile(errPath_); }

bool Child::waitOutLines(size_t lines, std::chrono::milliseconds limit) const {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    std::string o = out();
    // Counts newlines, so a last line still being written does not count: "a\nb" holds one line.
    if (static_cast<size_t>(std::count(o.begin(), o.end(), '\n')) >= lines) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

}  // namespace guitest
