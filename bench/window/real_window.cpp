/*
 * Runs a real client program on an X server of its own and measures it from outside, through the
 * server's memory-mapped screen, /proc and the client's frame log. startBenchmark comes first,
 * since the servers and children started later inherit its network namespace. RealRun then brings
 * up Xvfb, the scripted server, the port forwarder, the client and the screen watch, in that
 * order. The watch's thread compares the screen with its copy and shares change times with the
 * waiting methods under a mutex. Keyboard, findEntry and waitEntryChange time a key press until
 * its text shows.
 */
#include "bench/window/real_window.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <iterator>

#include "bench/window/process_status.h"
#include "tests/support/cpu_ticks.h"
#include "tests/support/read_file.h"
#include "tests/support/test_pki.h"

// Last: Xlib defines macros (Status, None, True) that the headers above would trip over.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace windowbench {

using namespace std::chrono_literals;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A failed Xvfb returns before the pointers are set, so server(), child() and watch() must not be
// used then. The members are destroyed in reverse order: the watch, whose thread reads the mapped
// screen, goes before the client, and Xvfb goes last.
RealRun::RealRun(const std::string& client, testsupport::Session session,
                 std::chrono::milliseconds still, const std::map<std::string, std::string>& env) {
  if (xvfb_.display().empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return;
  }
  server_ = std::make_unique<testsupport::ScriptedServer>(std::move(session));
  forward_ = std::make_unique<PortForward>(guitest::kChatPort, server_->port());
  std::map<std::string, std::string> childEnv = env;
  childEnv["DISPLAY"] = xvfb_.display();
  // Child unsets a variable whose value is empty, so a Qt platform chosen in the caller's
  // environment does not reach the client.
  childEnv["QT_QPA_PLATFORM"] = "";
  child_ = std::make_unique<Child>(client, childEnv);
  watch_ = std::make_unique<ScreenWatch>(xvfb_, child_->pid());
  // The first change must come before the stillness: the empty screen before the window appears is
  // still too. Each wait has its own 20 seconds.
  if (!watch_->waitFirstChange(20s) || !watch_->waitStill(still, 20s)) {
    std::fprintf(stderr, "%s: no window: %s\n", client.c_str(), child_->err().c_str());
    return;
  }
  ok_ = true;
}

std::vector<std::string> startBenchmark(int argc, char** argv, const char* defaultClient) {
  if (std::string e = enterPrivateNetwork(); !e.empty()) {
    std::fprintf(stderr, "private network: %s\n", e.c_str());
    return {};
  }
  testsupport::trustTestCa();
  std::vector<std::string> clients(argv + 1, argv + argc);
  if (clients.empty()) clients.push_back(defaultClient);
  return clients;
}

size_t envCount(const char* name, size_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr) return fallback;
  // Text that does not begin with a number parses as 0 and so gives 1, not fallback.
  return std::max<size_t>(1, std::strtoul(value, nullptr, 10));
}

std::vector<std::string> envList(const char* name, const std::string& fallback) {
  // A variable that is set but empty gives an empty list, not fallback; "a,,b" gives a and b.
  const char* value = std::getenv(name);
  std::vector<std::string> items;
  std::stringstream in(value != nullptr ? value : fallback);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

bool stoppedCleanly(RealRun& run, const std::string& client) {
  // A client that SIGTERM itself kills gives 128 + 15 = 143 and so counts as a failure: it has to
  // handle the signal and exit with 0.
  const int status = run.child().stop();
  if (status != 0)
    std::fprintf(stderr, "%s: exit status %d: %s\n", client.c_str(), status,
                 run.child().err().c_str());
  return status == 0;
}

double median(std::vector<double> v) {
  // Sorts its own copy, so the caller's order stays. For 4, 1, 3, 2 index 2 of the sorted values
  // is 3.
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

namespace {

using testsupport::readFile;

}  // namespace

// ---- Xvfb

Xvfb::Xvfb() {
  char tmpl[] = "/tmp/tesk-bench-xvfb-XXXXXX";
  // display_ is set in the last step, so each early return on the way leaves it empty, which is
  // how callers see the failure.
  if (mkdtemp(tmpl) == nullptr) return;
  dir_ = tmpl;
  int fds[2];
  // Both ends close on exec; the copy that dup2 puts on descriptor 3 does not carry the flag and
  // stays open for the server.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // Ends the server when the thread that forked it ends, even if the destructor never runs.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(fds[1], 3);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    // In a namespace of its own the server's abstract socket is private; a socket file in
    // the shared /tmp could replace another server's, so none is made.
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-fbdir", dir_.c_str(),
           "-br", "-nolisten", "tcp", "-nolisten", "unix", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's write end closed, a server that exits early gives end of file at once
  // instead of a wait for the full 15 seconds.
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  auto until = Clock::now() + 15s;
  while (Clock::now() < until) {
    // A timeout or an interrupted poll just tries again; the outer deadline bounds the wait.
    if (poll(&p, 1, 200) <= 0) continue;
    char c;
    if (read(fds[0], &c, 1) <= 0 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) return;
  int fd = open((dir_ + "/Xvfb_screen0").c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return;
  // Shared, so that the server's later drawing shows through this pointer; the mapping outlives
  // the descriptor closed next.
  void* map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return;
  screen_ = static_cast<const unsigned char*>(map);
  screenBytes_ = static_cast<size_t>(st.st_size);
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  if (screen_ != nullptr) munmap(const_cast<unsigned char*>(screen_), screenBytes_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waits for the server to end before its screen file and directory are removed.
    waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) {
    unlink((dir_ + "/Xvfb_screen0").c_str());
    rmdir(dir_.c_str());
  }
}

// ---- Child

Child::Child(const std::string& path, const std::map<std::string, std::string>& env) {
  char tmpl[] = "/tmp/tesk-bench-child-XXXXXX";
  if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
  errPath_ = dir_ + "/err";
  const std::string outPath = dir_ + "/out";
  // Taken before the fork, so times measured from it include starting the process.
  started_ = Clock::now();
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (const auto& [key, value] : env) {
      if (value.empty()) {
        unsetenv(key.c_str());
      } else {
        setenv(key.c_str(), value.c_str(), 1);
      }
    }
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit leaves the parent's buffered output and exit handlers,
    // copied by the fork, alone.
    _exit(127);
  }
}

Child::~Child() {
  // After a failed fork pid_ is -1, and kill with -1 would signal every process this one may
  // signal.
  if (pid_ > 0 && !reaped_) stop();
  if (!dir_.empty()) {
    unlink((dir_ + "/out").c_str());
    unlink(errPath_.c_str());
    rmdir(dir_.c_str());
  }
}

double Child::cpuSeconds() const {
  const long ticks = testsupport::cpuTicks("/proc/" + std::to_string(pid_) + "/stat");
  return ticks < 0 ? -1 : static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The initial thread's id equals the process id. The first number in schedstat is its time on a
// CPU in nanoseconds, and stod stops after it: 1500000000 gives 1.5.
double Child::uiThreadSeconds() const {
  std::string s =
      readFile("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/schedstat");
  return s.empty() ? -1 : std::stod(s) / 1e9;
}

double Child::residentMiB() const { return statusMiB(std::to_string(pid_), "VmRSS:"); }
double Child::anonymousMiB() const { return statusMiB(std::to_string(pid_), "RssAnon:"); }
double Child::peakMiB() const { return statusMiB(std::to_string(pid_), "VmHWM:"); }

// Reaps the client when it has ended and keeps the result, because a process can be waited for
// only once and its id may then be reused. Exit status 3 stays 3; death by signal 11 becomes 139.
bool Child::alive() {
  if (reaped_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

// May be called again: once the client is reaped, it returns the stored status. A client still
// running 5 seconds after SIGTERM is killed and reported as 137.
int Child::stop() {
  if (!alive()) return status_;
  kill(pid_, SIGTERM);
  for (auto until = Clock::now() + 5s; Clock::now() < until;) {
    if (!alive()) return status_;
    std::this_thread::sleep_for(10ms);
  }
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  reaped_ = true;
  status_ = 128 + SIGKILL;
  return status_;
}

std::string Child::err() const { return readFile(errPath_); }

// ---- ScreenWatch

ScreenWatch::ScreenWatch(const Xvfb& xvfb, pid_t uiThread)
    : xvfb_(xvfb),
      to_(xvfb.screenBytes()),
      schedstat_("/proc/" + std::to_string(uiThread) + "/task/" + std::to_string(uiThread) +
                 "/schedstat"),
      copy_(xvfb.screen(), xvfb.screen() + xvfb.screenBytes()) {
  // Started in the body, when the range and the first copy of the screen are ready for the thread
  // to use.
  thread_ = std::thread([this] { run(); });
}

ScreenWatch::~ScreenWatch() {
  stop_ = true;
  thread_.join();
}

void ScreenWatch::run() {
  unsigned long long ran = 0;
  while (!stop_) {
    // Taken before the comparison, so that the time spent comparing is not added to the recorded
    // change.
    const auto now = Clock::now();
    // The range is copied out so that comparing up to 3 MiB of pixels does not hold the lock
    // against the waiting methods.
    size_t from = 0, to = 0;
    {
      std::lock_guard lock(mutex_);
      from = from_;
      to = to_;
    }
    const bool differs = std::memcmp(copy_.data() + from, xvfb_.screen() + from, to - from) != 0;
    if (differs) std::memcpy(copy_.data() + from, xvfb_.screen() + from, to - from);
    unsigned long long runtime = 0;
    {
      std::ifstream in(schedstat_);
      in >> runtime;
    }
    {
      std::lock_guard lock(mutex_);
      if (differs) {
        if (!changed_) first_ = now;
        changed_ = true;
        last_ = now;
      }
      if (runtime != ran) uiLast_ = now;
    }
    ran = runtime;
    std::this_thread::sleep_for(2ms);
  }
}

// changed_ is never reset, so after the first change this returns true at once.
bool ScreenWatch::waitFirstChange(std::chrono::milliseconds limit) {
  for (auto until = Clock::now() + limit; Clock::now() < until;) {
    {
      std::lock_guard lock(mutex_);
      if (changed_) return true;
    }
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

bool ScreenWatch::waitStill(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  for (auto until = start + limit; Clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
    std::lock_guard lock(mutex_);
    // The call's own start counts as a change, so the whole quiet period has to pass within this
    // call: with quiet 300 ms, a screen still for a second already takes another 300 ms.
    if (Clock::now() - std::max(last_, start) >= quiet) return true;
  }
  return false;
}

// The clock's epoch while nothing has changed yet.
Clock::time_point ScreenWatch::firstChange() const {
  std::lock_guard lock(mutex_);
  return first_;
}

Clock::time_point ScreenWatch::lastChange() const {
  std::lock_guard lock(mutex_);
  return last_;
}

void ScreenWatch::watchRows(int top, int bottom) {
  // The pixels are the last 1024 * 768 * 4 = 3145728 bytes of the file, after its header; a row is
  // 4096 bytes. Rows 0 to 700 thus span 2867200 bytes. A bottom above top gives an empty range, in
  // which nothing changes.
  const size_t pixels = xvfb_.screenBytes() - size_t{Screen::kWidth} * Screen::kHeight * 4;
  const size_t row = size_t{Screen::kWidth} * 4;
  std::lock_guard lock(mutex_);
  from_ = pixels + static_cast<size_t>(std::clamp(top, 0, Screen::kHeight)) * row;
  to_ = std::max(from_, pixels + static_cast<size_t>(std::clamp(bottom, 0, Screen::kHeight)) * row);
  // Refreshes the copy, so that what was drawn in these rows before the call is not taken for a
  // new change. The recorded change times stay.
  std::memcpy(copy_.data() + from_, xvfb_.screen() + from_, to_ - from_);
}

Clock::time_point ScreenWatch::uiLastRan() const {
  std::lock_guard lock(mutex_);
  return uiLast_;
}

}  // namespace windowbench

namespace windowbench {

// ---- the entry on the screen

namespace {

// Colours as Screen::at gives them, 0xRRGGBB. findEntry tells the root, the window and the entry
// apart by exact equality with these.
constexpr uint32_t kRoot = 0x000000;
constexpr uint32_t kBackground = 0x1E1E1E;

}  // namespace

Box findEntry(const Screen& s) {
  Box b;
  int left = 0, top = 0;
  // The window's top left corner: the first pixel that is not the black root.
  for (top = 0; top < Screen::kHeight && s.at(Screen::kWidth / 2, top) == kRoot; ++top) {
  }
  // The side edges are looked for ten rows further down, so those rows have to exist. The Box
  // returned here is all zeros and its ok() is false.
  if (top >= Screen::kHeight - 10) return b;
  for (left = 0; left < Screen::kWidth && s.at(left, top + 10) == kRoot; ++left) {
  }
  int right = left;
  while (right < Screen::kWidth && s.at(right, top + 10) != kRoot) ++right;
  int bottom = top;
  while (bottom < Screen::kHeight && s.at(left + 1, bottom) != kRoot) ++bottom;
  // Up from the window's bottom edge, left of the text: the margin, then the entry.
  int y = bottom - 1;
  while (y > top && s.at(left + 6, y) == kBackground) --y;
  // Trims the entry's edges: if it fills rows 670 to 700, y stops at 700 and bottom is 699,
  // exclusive; then y stops at 669 and top is 671.
  b.bottom = y - 1;
  while (y > top && s.at(left + 6, y) != kBackground) --y;
  b.top = y + 2;
  b.left = left + 6;
  b.right = right - 6;
  b.windowTop = top;
  return b;
}

std::vector<uint32_t> entryPixels(const Screen& s, const Box& b) {
  std::vector<uint32_t> out;
  for (int y = b.top; y < b.bottom; ++y)
    for (int x = b.left; x < b.right; ++x) out.push_back(s.at(x, y));
  return out;
}

int changedPixels(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  int n = 0;
  // Compares by position, so both lists should come from the same Box; pixels beyond the shorter
  // list are not counted.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
  return n;
}

bool waitEntryChange(const Screen& s, const Box& b, const std::vector<uint32_t>& before,
                     std::chrono::milliseconds limit) {
  for (const auto until = Clock::now() + limit; Clock::now() < until;) {
    // before has to be taken ahead of the key press, or the new text may already be in it.
    if (changedPixels(before, entryPixels(s, b)) >= 40) return true;
    std::this_thread::sleep_for(500us);
  }
  return false;
}

// ---- Keyboard

Keyboard::Keyboard(const std::string& display) {
  display_ = XOpenDisplay(display.c_str());
  if (display_ == nullptr) return;
  int event = 0, error = 0, major = 0, minor = 0;
  xtest_ = XTestQueryExtension(display_, &event, &error, &major, &minor) != 0;
}

Keyboard::~Keyboard() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

bool Keyboard::press(unsigned long keysym, bool shift) {
  if (!ok()) return false;
  // The keycode names a physical key whatever its shift level: the keysyms for a and A give the
  // same one, so a capital needs shift set.
  const KeyCode key = XKeysymToKeycode(display_, keysym);
  const KeyCode shiftKey = XKeysymToKeycode(display_, XK_Shift_L);
  if (key == 0 || shiftKey == 0) return false;
  if (shift) XTestFakeKeyEvent(display_, shiftKey, True, CurrentTime);
  XTestFakeKeyEvent(display_, key, True, CurrentTime);
  XTestFakeKeyEvent(display_, key, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display_, shiftKey, False, CurrentTime);
  // Sends the buffered events and waits for the server to process them; until then they could sit
  // in Xlib's output buffer.
  XSync(display_, False);
  return true;
}

// ---- FrameLog

FrameLog::FrameLog() {
  char tmpl[] = "/tmp/tesk-bench-frames-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return;
  dir_ = tmpl;
  path_ = dir_ + "/frames";
}

FrameLog::~FrameLog() {
  if (dir_.empty()) return;
  unlink(path_.c_str());
  rmdir(dir_.c_str());
}

// The reference stays valid for the log's lifetime, but the next call may move the frames, so keep
// no pointers to single ones. A file that does not exist yet is no error.
const std::vector<FrameLog::Frame>& FrameLog::read() {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return frames_;
  in.seekg(static_cast<std::streamoff>(readBytes_));
  std::string more((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Counts the unfinished last line too, since partial_ keeps it: after "12 5 0 40 900 1\n13 4"
  // one frame is added and "13 4" waits for its remainder.
  readBytes_ += more.size();
  partial_ += more;
  size_t at = 0;
  for (size_t nl; (nl = partial_.find('\n', at)) != std::string::npos; at = nl + 1) {
    long long start = 0, cost = 0;
    unsigned long long top = 0, view = 0, rows = 0;
    int wrapping = 0;
    if (std::sscanf(partial_.c_str() + at, "%lld %lld %llu %llu %llu %d", &start, &cost, &top,
                    &view, &rows, &wrapping) != 6)
      continue;
    // start is read as nanoseconds of the steady clock, to be compared with the times of
    // ScreenWatch; a cost of 2500000 ns becomes 2.5 ms.
    frames_.push_back({.start = Clock::time_point(std::chrono::nanoseconds(start)),
                       .costMs = static_cast<double>(cost) / 1e6,
                       .topRow = top,
                       .viewRows = view,
                       .rows = rows,
                       .wrapping = wrapping != 0});
  }
  partial_.erase(0, at);
  return frames_;
}

}  // namespace windowbench
