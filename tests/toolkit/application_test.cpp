// The application object's quit, asked for from another thread.

#include "toolkit/application.h"

#include <gtest/gtest.h>

#include <thread>

namespace toolkit {
namespace {

TEST(Application, QuitIsSeenFromAnyThreadAndWakesTheLoop) {
  Application app;
  int wakes = 0;
  app.driver().queue().setWaker([&] { ++wakes; });
  std::thread([&] { app.quit(); }).join();
  EXPECT_TRUE(app.quitRequested());
  EXPECT_EQ(wakes, 1);
}

}  // namespace
}  // namespace toolkit
