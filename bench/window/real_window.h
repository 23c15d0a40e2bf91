#pragma once

// What the benchmarks of the real program need around it: a private network namespace (so
// the client's fixed port 8443 is free), a forwarder from that port to the scripted server,
// an Xvfb of its own whose screen is a memory-mapped file, a watch on that screen and on the
// client's UI thread, and the client as a child process with its CPU time and memory.
//
// "The window stops changing" is read off the screen itself: Xvfb keeps its framebuffer in
// a file (-fbdir), which the watch compares with its last copy every couple of milliseconds,
// so no X request of the benchmark competes with the client's drawing.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness/harness.h"
#include "tests/support/scripted_server.h"

struct _XDisplay;

namespace windowbench {

using Clock = std::chrono::steady_clock;

// Moves this process into a network namespace of its own with loopback up: the window
// tests' own (tests/e2e/harness). Returns an error text, empty on success.
using guitest::enterPrivateNetwork;

// Accepts on 127.0.0.1 and ::1 at port and forwards every connection to 127.0.0.1:target:
// the window tests' own.
using guitest::PortForward;

// An Xvfb with a black root window on a display number it picks itself, its screen mapped.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  const std::string& display() const { return display_; }  // ":N", empty when it failed
  const unsigned char* screen() const { return screen_; }
  size_t screenBytes() const { return screenBytes_; }

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::string display_;
  const unsigned char* screen_ = nullptr;
  size_t screenBytes_ = 0;
};

// The client as a child process, with standard output and error sent to files.
class Child {
 public:
  Child(const std::string& path, const std::map<std::string, std::string>& env);
  ~Child();
  pid_t pid() const { return pid_; }
  Clock::time_point started() const { return started_; }
  // CPU time of the whole process so far (its threads that ended too), and of its initial
  // thread, the UI thread, alone.
  double cpuSeconds() const;
  double uiThreadSeconds() const;
  double residentMiB() const;   // VmRSS
  double anonymousMiB() const;  // RssAnon: VmRSS less the files mapped (fonts) and shared memory
  double peakMiB() const;       // VmHWM
  bool alive();
  // SIGTERM, then the exit status as a shell gives it.
  int stop();
  std::string err() const;

 private:
  pid_t pid_ = -1;
  Clock::time_point started_;
  std::string dir_;  // of the files its output goes to, removed with it
  std::string errPath_;
  bool reaped_ = false;
  int status_ = -1;
};

// Watches the screen and the UI thread's CPU time from a thread of its own.
class ScreenWatch {
 public:
  ScreenWatch(const Xvfb& xvfb, pid_t uiThread);
  ~ScreenWatch();

  // Waits until the screen has changed since the watch began.
  bool waitFirstChange(std::chrono::milliseconds limit);
  // Waits until the screen has not changed for quiet, at most limit in all.
  bool waitStill(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
  Clock::time_point firstChange() const;
  Clock::time_point lastChange() const;
  // The last time the UI thread was seen using CPU time.
  Clock::time_point uiLastRan() const;
  // From now on only the screen's pixel rows [top, bottom) count as changes (the log, say,
  // without the entry's blinking cursor).
  void watchRows(int top, int bottom);

 private:
  void run();
  const Xvfb& xvfb_;
  size_t from_ = 0;  // the bytes of the screen's file compared
  size_t to_ = 0;
  std::string schedstat_;
  std::vector<unsigned char> copy_;
  mutable std::mutex mutex_;
  Clock::time_point first_{}, last_{}, uiLast_{};
  bool changed_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One run of the real program: an Xvfb of its own, the scripted server playing session on
// the client's port, the client on that display, and the watch on its screen. ok() once the
// window's first pixels have come and the screen has then been still for `still` (within
// 20 s); false, with the reason on standard error, when not.
class RealRun {
 public:
  // env adds to the client's environment.
  RealRun(const std::string& client, testsupport::Session session, std::chrono::milliseconds still,
          const std::map<std::string, std::string>& env = {});
  bool ok() const { return ok_; }
  Xvfb& xvfb() { return xvfb_; }
  testsupport::ScriptedServer& server() { return *server_; }
  Child& child() { return *child_; }
  ScreenWatch& watch() { return *watch_; }

 private:
  Xvfb xvfb_;
  std::unique_ptr<testsupport::ScriptedServer> server_;
  std::unique_ptr<PortForward> forward_;
  std::unique_ptr<Child> child_;
  std::unique_ptr<ScreenWatch> watch_;
  bool ok_ = false;
};

double seconds(Clock::duration d);

// Xvfb's screen: the pixels at the end of its file, 32 bits each, blue first.
class Screen {
 public:
  explicit Screen(const Xvfb& xvfb)
      : base_(xvfb.screen() + xvfb.screenBytes() - size_t{kWidth} * kHeight * 4) {}
  uint32_t at(int x, int y) const {
    const unsigned char* p = base_ + (static_cast<size_t>(y) * kWidth + x) * 4;
    return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  }
  static constexpr int kWidth = 1024, kHeight = 768;

 private:
  const unsigned char* base_;
};

// Where the client's window and its entry are on the screen: the window's rows, and the
// entry's rows and its columns inside the focus border.
struct Box {
  int left = 0, right = 0, top = 0, bottom = 0;
  int windowTop = 0;
  bool ok() const { return right > left + 40 && bottom > top + 8 && top > windowTop; }
};
Box findEntry(const Screen& s);
// The entry's pixels, row by row, and how many of two such differ.
std::vector<uint32_t> entryPixels(const Screen& s, const Box& b);
int changedPixels(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);
// Waits until the entry's text shows a change from before (more pixels than the cursor's
// blink changes), polling the screen every half millisecond; whether it did within limit.
bool waitEntryChange(const Screen& s, const Box& b, const std::vector<uint32_t>& before,
                     std::chrono::milliseconds limit);

// Key presses through the XTest extension on a connection of this process's own: each goes
// to the window with the keyboard focus as a real keyboard's does, without a program's
// start-up in between.
class Keyboard {
 public:
  explicit Keyboard(const std::string& display);
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;
  bool ok() const { return display_ != nullptr && xtest_; }
  // Presses and releases the key of keysym (an X keysym, XK_Prior say), with Shift held when
  // shift is set; returns once the X server has taken both.
  bool press(unsigned long keysym, bool shift = false);

 private:
  ::_XDisplay* display_ = nullptr;
  bool xtest_ = false;
};

// The frames the client writes to the file its TESK_FRAME_LOG names, read as they come.
class FrameLog {
 public:
  FrameLog();
  ~FrameLog();
  const std::string& path() const { return path_; }
  struct Frame {
    Clock::time_point start;
    double costMs = 0;
    uint64_t topRow = 0, viewRows = 0, rows = 0;
    bool wrapping = false;
  };
  // Reads the lines written since the last call; every frame read so far.
  const std::vector<Frame>& read();

 private:
  std::string dir_, path_;
  size_t readBytes_ = 0;
  std::string partial_;
  std::vector<Frame> frames_;
};

// What every real-window benchmark does first: moves this process into a private network,
// trusts the test certificate authority, and gives the clients to compare, the command line's
// or else defaultClient. Empty, with the reason on standard error, when it cannot run.
std::vector<std::string> startBenchmark(int argc, char** argv, const char* defaultClient);

// A count from the environment variable name, at least 1; fallback when it is not set.
size_t envCount(const char* name, size_t fallback);

// The items of the comma-separated list in the environment variable name, or of fallback
// when it is not set; empty items left out.
std::vector<std::string> envList(const char* name, const std::string& fallback);

// Stops the client of run (SIGTERM); whether it ended with status 0. When not, says so on
// standard error with what the client wrote there.
bool stoppedCleanly(RealRun& run, const std::string& client);

// The median of a set of runs (the upper one of an even count), 0 for none.
double median(std::vector<double> v);

// The median of field (a member or a function of one run) over runs.
template <class Run, class Field>
double medianOf(const std::vector<Run>& runs, Field field) {
  std::vector<double> values;
  for (const Run& r : runs) values.push_back(std::invoke(field, r));
  return median(values);
}

// rounds rounds of runOnce(client, round), the clients taking turns in each: for each client,
// its runs that came out ok, in order.
template <class RunOnce>
auto takeTurns(const std::vector<std::string>& clients, int rounds, RunOnce runOnce) {
  using Run = decltype(runOnce(clients.front(), 0));
  std::vector<std::vector<Run>> runs(clients.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < clients.size(); ++k) {
      Run run = runOnce(clients[k], r);
      if (run.ok) runs[k].push_back(std::move(run));
    }
  }
  return runs;
}

}  // namespace windowbench
