#include "window/log_view.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace window {
namespace {

// The log view as the window lays it out, with a fixed-advance font: rows 10 pixels tall, a
// view 800 by 400.
class LogViewTest : public testing::Test {
 protected:
  LogViewTest() : scroll(&label) {
    theme.scale = 1;
    theme.measure = &measure;
    label.setWrapping(true);
    scroll.setMinSize({800, 400});
    scroll.layout({0, 0, 800, 400}, theme);
  }

  double contentHeight() const { return static_cast<double>(label.rowCount()) * 10 + 16; }

  toolkit::TextMeasure measure = toolkit::TextMeasure::fixed(7, 10);
  toolkit::Theme theme;
  toolkit::Application app;
  toolkit::Label label;
  toolkit::ScrollView scroll;
};

TEST_F(LogViewTest, AppendsQueuedBeforeTheLoopTakeEffectInOrderOnceItRuns) {
  appendLogSafely(app, scroll, label, "a\n");
  appendLogSafely(app, scroll, label, "b\n");
  EXPECT_EQ(label.text(), "");
  EXPECT_EQ(app.driver().runPending(), 2u);
  EXPECT_EQ(label.text(), "a\nb\n");
  ASSERT_EQ(label.rowCount(), 3u);
  EXPECT_EQ(label.rowText(0), "a");
  EXPECT_EQ(label.rowText(1), "b");
  EXPECT_EQ(label.rowText(2), "");
}

TEST_F(LogViewTest, AppendsFromAnotherThreadKeepTheirOrder) {
  constexpr int kLines = 2000;
  std::string expected;
  for (int i = 0; i < kLines; ++i) expected += "line " + std::to_string(i) + "\n";
  std::thread reader([&] {
    for (int i = 0; i < kLines; ++i)
      appendLogSafely(app, scroll, label, "line " + std::to_string(i) + "\n");
  });
  size_t ran = 0;
  while (ran < kLines) ran += app.driver().runPending();
  reader.join();
  EXPECT_EQ(label.text(), expected);
  EXPECT_EQ(label.rowCount(), static_cast<size_t>(kLines + 1));
}

TEST_F(LogViewTest, FirstAppendThatOverflowsTheViewBringsItsEndIntoView) {
  // 38 lines and the blank row: 39 rows of 10 plus the inset of 16 are 406 > 400.
  for (int i = 0; i < 37; ++i) appendLogSafely(app, scroll, label, "x\n");
  app.driver().runPending();
  EXPECT_LE(contentHeight(), 400);
  EXPECT_DOUBLE_EQ(scroll.offset(), 0);
  appendLogSafely(app, scroll, label, "the line that overflows\n");
  app.driver().runPending();
  EXPECT_DOUBLE_EQ(contentHeight(), 406);
  EXPECT_DOUBLE_EQ(scroll.offset(), 6);
}

TEST_F(LogViewTest, AppendAfterTheUserScrolledUpReturnsToTheEnd) {
  for (int i = 0; i < 100; ++i) appendLogSafely(app, scroll, label, "line\n");
  app.driver().runPending();
  scroll.scrollTo(120);
  EXPECT_DOUBLE_EQ(scroll.offset(), 120);
  appendLogSafely(app, scroll, label, "a long line that wraps: " + std::string(200, 'w') + "\n");
  app.driver().runPending();
  EXPECT_DOUBLE_EQ(scroll.offset(), contentHeight() - 400);
}

TEST_F(LogViewTest, NarrowerViewRewrapsAndClampsWithoutMovingToTheEnd) {
  for (int i = 0; i < 100; ++i) appendLogSafely(app, scroll, label, std::string(100, 'a') + " b\n");
  app.driver().runPending();
  scroll.scrollTo(50);
  // 100 characters of 7 pixels no longer fit into 500 - 16.
  scroll.layout({0, 0, 500, 400}, theme);
  EXPECT_EQ(label.rowCount(), 201u);
  EXPECT_DOUBLE_EQ(scroll.offset(), 50);
}

TEST_F(LogViewTest, AppendsQueuedOrMadeAfterTheWindowClosedAreDropped) {
  appendLogSafely(app, scroll, label, "queued\n");
  app.driver().queue().close();
  appendLogSafely(app, scroll, label, "later\n");
  EXPECT_EQ(app.driver().runPending(), 0u);
  EXPECT_EQ(label.text(), "");
}

}  // namespace
}  // namespace window
