#pragma once

// What a screen reader sees of the client: a D-Bus session bus of the test's own, whose
// at-spi-bus-launcher starts the accessibility bus, and calls on that bus to walk the
// client's accessible objects and read their text, values and states (AT-SPI); and the
// fixture of the window tests that read the client so. The test process needs a
// QCoreApplication (tests/e2e/gui/qt_main.cpp).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness/window_test.h"

namespace guitest {

// One accessible object: the bus name of the program that serves it and its object path.
struct Accessible {
  std::string service;
  std::string path;
};

// AT-SPI states, as bits of Accessible::states().
inline constexpr int kStateActive = 1;
inline constexpr int kStateFocused = 12;

class AccessibilityBus {
 public:
  AccessibilityBus();
  ~AccessibilityBus();
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

  // One line naming the programs for the two buses that are not installed, with their Debian
  // packages; empty when all are.
  static std::string missingPrograms();

  // Empty when both buses run.
  const std::string& error() const { return error_; }
  // What a Qt client needs to expose itself there.
  std::map<std::string, std::string> clientEnv() const;

  // Waits for the application named name to appear on the bus and gives its root.
  std::optional<Accessible> waitApplication(const std::string& name,
                                            std::chrono::milliseconds limit);
  // The first object under root, depth first, whose role name is role and, when name is
  // given, whose name is name.
  std::optional<Accessible> find(const Accessible& root, const std::string& role,
                                 const std::optional<std::string>& name = std::nullopt);

  std::vector<Accessible> children(const Accessible& a);
  std::string roleName(const Accessible& a);
  std::string name(const Accessible& a);
  uint64_t states(const Accessible& a);
  bool hasState(const Accessible& a, int state) { return (states(a) >> state) & 1; }
  // The whole text of its text interface (UTF-8), or nullopt when the call fails.
  std::optional<std::string> text(const Accessible& a);
  // A value of its value interface: "CurrentValue" (a scroll bar's position),
  // "MinimumValue", "MaximumValue".
  std::optional<double> value(const Accessible& a, const std::string& which = "CurrentValue");

  // Polls what until it satisfies done or the limit passes; gives the last answer.
  template <class T>
  T waitFor(const std::function<T()>& what, const std::function<bool(const T&)>& done,
            std::chrono::milliseconds limit);

 private:
  std::string error_;
  std::string dir_;
  pid_t daemon_ = -1;
  std::string session_;  // the names of this process's two connections, in QtDBus
  std::string a11y_;
};

template <class T>
T AccessibilityBus::waitFor(const std::function<T()>& what,
                            const std::function<bool(const T&)>& done,
                            std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  T last = what();
  while (!done(last) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    last = what();
  }
  return last;
}

// A window test that reads the client as a screen reader does: the client exposed on buses
// of the test's own, its window, log and entry found there.
class AccessibleWindowTest : public WindowTest {
 protected:
  // Starts the client against a scripted server that plays session, env on top of what the
  // buses need, and finds its objects. Skips where the buses' programs are missing.
  void startAccessible(testsupport::Session session = {},
                       std::map<std::string, std::string> env = {}) {
    if (std::string m = AccessibilityBus::missingPrograms(); !m.empty()) GTEST_SKIP() << m;
    a11y = std::make_unique<AccessibilityBus>();
    ASSERT_EQ(a11y->error(), "");
    env.merge(a11y->clientEnv());
    ASSERT_NO_FATAL_FAILURE(startWindow(std::move(session), env, patience));
    auto app = a11y->waitApplication("tesk-chat", patience);
    ASSERT_TRUE(app) << "the client is not on the accessibility bus";
    appNode = *app;
    auto frame = a11y->find(*app, "frame", kTitle);
    auto log = a11y->find(*app, "label", "Chat log");
    auto entry = a11y->find(*app, "text", "Message");
    ASSERT_TRUE(frame && log && entry) << "the window, the log or the entry is not exposed";
    frameNode = *frame;
    logNode = *log;
    entryNode = *entry;
  }

  // Waits until the text of node, as a screen reader reads it, is want; gives what it is.
  std::string waitText(const Accessible& node, const std::string& want) {
    return a11y->waitFor<std::string>([&] { return a11y->text(node).value_or("<no text>"); },
                                      [&](const std::string& t) { return t == want; }, patience);
  }
  std::string waitLog(const std::string& want) { return waitText(logNode, want); }
  std::string waitEntry(const std::string& want) { return waitText(entryNode, want); }
  // Whether the state of node comes to be want.
  bool waitState(const Accessible& node, int state, bool want) {
    return a11y->waitFor<bool>([&] { return a11y->hasState(node, state); },
                               [want](const bool& s) { return s == want; }, patience) == want;
  }

  std::unique_ptr<AccessibilityBus> a11y;
  Accessible appNode, frameNode, logNode, entryNode;
};

}  // namespace guitest
