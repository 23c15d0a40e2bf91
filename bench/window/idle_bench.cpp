// CPU time of the chat window over ten idle seconds: the UI loop sleeps until something
// happens, so the figure should be close to zero. Starts an Xvfb of its own.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "toolkit/application.h"
#include "toolkit/border_layout.h"
#include "toolkit/entry.h"
#include "toolkit/label.h"
#include "toolkit/scroll_view.h"
#include "toolkit/window.h"
#include "window/log_view.h"

namespace {

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Starts Xvfb on a free display number and returns it as ":N".
std::string startXvfb(pid_t& pid) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid = fork();
  if (pid == 0) {
    dup2(fds[1], 3);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  return number.empty() ? std::string() : ":" + number;
}

}  // namespace

int main() {
  pid_t xvfb = -1;
  std::string display = startXvfb(xvfb);
  if (display.empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", display.c_str(), 1);
  toolkit::Application app;
  auto window = toolkit::Window::create(app, "idle");
  if (!window) {
    std::fprintf(stderr, "%s\n", window.error().text.c_str());
    return 1;
  }
  toolkit::Label label;
  label.setWrapping(true);
  toolkit::ScrollView scroll(&label);
  scroll.setMinSize({800, 400});
  toolkit::Entry entry;
  toolkit::BorderLayout content(&entry, &scroll);
  (*window)->resize({800, 600});
  (*window)->setContent(&content);
  for (int i = 0; i < 1000; ++i) {
    window::appendLogSafely(app, scroll, label, "line " + std::to_string(i) + " of the log\n");
  }
  double used = 0;
  std::thread meter([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the window shows and settles
    double start = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    used = processCpuSeconds() - start;
    app.quit();
  });
  (*window)->showAndRun();
  meter.join();
  std::printf("CPU time over 10 idle seconds with the window open: %.4f s (target < 0.05 s): %s\n",
              used, used < 0.05 ? "met" : "missed");
  window->reset();
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  return 0;
}
