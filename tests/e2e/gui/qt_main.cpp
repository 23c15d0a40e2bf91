// The window tests' own Qt, on the offscreen platform: the test process measures the client's
// text font and talks D-Bus with it, and neither needs a display of its own.

#include <gtest/gtest.h>

#include <QGuiApplication>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Given as an argument, not through QT_QPA_PLATFORM, which the client would inherit.
  int qtArgc = 3;
  char name[] = "tesk-window-test";
  char option[] = "-platform";
  char platform[] = "offscreen";
  char* qtArgv[] = {name, option, platform, nullptr};
  QGuiApplication app(qtArgc, qtArgv);
  return RUN_ALL_TESTS();
}
