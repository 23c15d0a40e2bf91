/*
 * Drives appendLogSafely() through the application's queue into a wrapping label and the scroll
 * view around it, with no display opened. An append changes nothing until runPending() drains the
 * queue, so the thread that runs a test plays the UI thread: it alone touches the label, while
 * reader threads only queue work. The tests check that appends and other queued tasks keep their
 * order, that burst draining matches draining one by one, that the scroll offset lands where it
 * should, and that a closed queue drops its work.
 */
#include "window/log_view.h"

#include "toolkit/text/line_wrapper.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace window {
namespace {

// The log view as the window lays it out, with a fixed-advance font: rows 10 pixels tall, a
// view 800 by 400.
class LogViewTest : public testing::Test {
 protected:
  LogViewTest() : scroll(&label) {
    label.setWrapper(&wrapper, 10);
    label.setWrapping(true);
    scroll.setMinSize({800, 400});
    scroll.setViewSize({800, 400});
  }

  // The 16 is the inset, 8 above the rows and 8 below: 39 rows give 406.
  double contentHeight() { return static_cast<double>(label.rowCount()) * 10 + 16; }

  // The order matters: members are destroyed in reverse, so the scroll view goes before the label
  // it points to, and the label before its wrapper.
  toolkit::TextMeasure measure = toolkit::TextMeasure::fixed(7, 10);
  toolkit::MeasureWrapper wrapper{measure};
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
  // Text that ends with a line break has a blank row after it, so two lines make three rows.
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
  // Drains while the reader is still appending, so queueing and running overlap; the count reaches
  // 2000 only after the last append has been queued and run.
  size_t ran = 0;
  while (ran < kLines) ran += app.driver().runPending();
  reader.join();
  EXPECT_EQ(label.text(), expected);
  EXPECT_EQ(label.rowCount(), static_cast<size_t>(kLines + 1));
}

TEST_F(LogViewTest, TasksQueuedBetweenAppendsSeeOnlyTheAppendsBeforeThem) {
  std::vector<std::string> seen;
  appendLogSafely(app, scroll, label, "a\n");
  app.driver().runLater([&] { seen.push_back(label.text()); });
  appendLogSafely(app, scroll, label, "b\n");
  appendLogSafely(app, scroll, label, "c\n");
  app.driver().runLater([&] { seen.push_back(label.text()); });
  // Three appends and two tasks: runPending() counts each append, also where neighbours such as
  // "b" and "c" could be applied together.
  EXPECT_EQ(app.driver().runPending(), 5u);
  EXPECT_EQ(seen, (std::vector<std::string>{"a\n", "a\nb\nc\n"}));
  EXPECT_EQ(label.rowCount(), 4u);
}

TEST_F(LogViewTest, TasksFromTheAppendingThreadSeeExactlyTheTextBeforeThemWhileTheUiDrains) {
  constexpr int kLines = 3000;
  size_t tasks = 0;  // written by the reader, read after it has been joined
  // Changed only by the queued tasks, which run on this thread, so it needs no lock.
  int mismatches = 0;
  std::thread reader([&] {
    size_t length = 0;
    for (int i = 0; i < kLines; ++i) {
      std::string line = "line " + std::to_string(i) + "\n";
      appendLogSafely(app, scroll, label, line);
      length += line.size();
      if (i % 7 == 0) {
        // The length is captured by value because the reader goes on adding to its own; the task
        // must find the text as long as it was when the task was queued, with no later append
        // applied early.
        app.driver().runLater([&, length] { mismatches += label.text().size() != length; });
        ++tasks;
      }
    }
  });
  size_t ran = 0;
  while (ran < kLines + (kLines + 6) / 7) ran += app.driver().runPending();
  reader.join();
  EXPECT_EQ(ran, kLines + tasks);
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(label.rowCount(), static_cast<size_t>(kLines + 1));
  EXPECT_EQ(label.text().substr(label.text().size() - 10), "line 2999\n");
}

// Appends drained in bursts give the text, rows and scroll position that draining each one
// at once gives, with lines that wrap, pieces that end inside a line and non-ASCII text.
TEST(LogViewBatch, BurstsGiveTheRowsOfOneByOneAppends) {
  // Letters are 5 to 8 wide ('d' 5, 'a' 6, 'b' 7, 'c' 8) and the other ASCII characters 6, so
  // where a row breaks depends on which characters it holds and not just on how many.
  std::vector<float> advances(128, 6);
  for (char c = 'a'; c <= 'z'; ++c) advances[static_cast<unsigned char>(c)] = 5 + (c % 4);
  toolkit::TextMeasure measure(advances, 13, 10);
  toolkit::MeasureWrapper wrapper(measure);
  struct View {
    toolkit::Application app;
    toolkit::Label label;
    toolkit::ScrollView scroll{&label};
  };
  View bursts, single;
  for (View* v : {&bursts, &single}) {
    v->label.setWrapper(&wrapper, 10);
    v->label.setWrapping(true);
    v->scroll.setViewSize({300, 200});
  }
  const std::vector<std::string> words = {"word",
                                          "a",
                                          "\u00e9t\u00e9",
                                          "\u4e2d\u6587\u5b57",
                                          "\U0001F600",
                                          std::string(70, 'w'),
                                          " ",
                                          "\u3000",
                                          "\n",
                                          "",
                                          "x y z",
                                          "\t"};
  // A fixed seed gives the same pieces on each run, so a failing burst can be repeated.
  std::mt19937 random(7);
  for (int burst = 0; burst < 60; ++burst) {
    size_t pieces = 1 + random() % 40;
    for (size_t p = 0; p < pieces; ++p) {
      std::string piece;
      for (size_t k = random() % 6; k > 0; --k) piece += words[random() % words.size()] + " ";
      // About a third of the pieces lack the line break, so the next piece continues their last
      // line. A piece can even be empty, and it still has to count as one function run.
      if (random() % 3 != 0) piece += "\n";
      appendLogSafely(bursts.app, bursts.scroll, bursts.label, piece);
      appendLogSafely(single.app, single.scroll, single.label, piece);
      ASSERT_EQ(single.app.driver().runPending(), 1u);
    }
    ASSERT_EQ(bursts.app.driver().runPending(), pieces);
    ASSERT_EQ(bursts.label.text(), single.label.text());
    ASSERT_EQ(bursts.label.rowCount(), single.label.rowCount());
    for (size_t i = 0; i < single.label.rowCount(); ++i)
      ASSERT_EQ(bursts.label.rowText(i), single.label.rowText(i)) << "burst " << burst;
    // The offset is compared after each burst, not just at the end, so a position that goes astray
    // for a while is caught too.
    ASSERT_DOUBLE_EQ(bursts.scroll.offset(), single.scroll.offset());
  }
  // Shows that the text did outgrow the view; otherwise the offsets compared above would all have
  // been 0.
  EXPECT_GT(single.scroll.offset(), 0);
}

TEST_F(LogViewTest, FirstAppendThatOverflowsTheViewBringsItsEndIntoView) {
  // 38 lines and the blank row: 39 rows of 10 plus the inset of 16 are 406 > 400.
  for (int i = 0; i < 37; ++i) appendLogSafely(app, scroll, label, "x\n");
  app.driver().runPending();
  // 37 lines and the blank row are 38 rows: 396 of the view's 400 pixels, so there is nothing to
  // scroll yet.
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
  // 101 rows make 1026 pixels and an end offset of 626, so 120 is well away from the end.
  scroll.scrollTo(120);
  EXPECT_DOUBLE_EQ(scroll.offset(), 120);
  appendLogSafely(app, scroll, label, "a long line that wraps: " + std::string(200, 'w') + "\n");
  app.driver().runPending();
  // The end is worked out from the label's own row count, so it holds however many rows the long
  // line takes.
  EXPECT_DOUBLE_EQ(scroll.offset(), contentHeight() - 400);
}

TEST_F(LogViewTest, NarrowerViewRewrapsAndStaysOnTheLineItShowed) {
  for (int i = 0; i < 100; ++i) appendLogSafely(app, scroll, label, std::string(100, 'a') + " b\n");
  app.driver().runPending();
  scroll.scrollTo(50);  // two pixels into the fifth line's row
  // 100 characters of 7 pixels no longer fit into 500 - 16: each line is two rows, and the
  // view stays on the line it showed, as far into it.
  scroll.setViewSize({500, 400});
  // The four lines above the shown one now take eight rows: the inset of 8, 80 pixels of rows and
  // the same 2 pixels into the line make 90.
  EXPECT_DOUBLE_EQ(scroll.offset(), 8 + 8 * 10 + 2);
  // 484 pixels hold 69 characters of 7; the other 31 and the " b" go to the second row.
  EXPECT_EQ(label.rowText(8), std::string(69, 'a'));
  EXPECT_EQ(label.rowText(9), std::string(31, 'a') + " b");
  // The rest is estimated until it is asked for.
  while (label.settleView(0, label.contentHeight()) != 0) {
  }
  EXPECT_EQ(label.rowCount(), 201u);
}

TEST_F(LogViewTest, AppendsQueuedOrMadeAfterTheWindowClosedAreDropped) {
  appendLogSafely(app, scroll, label, "queued\n");
  app.driver().queue().close();
  appendLogSafely(app, scroll, label, "later\n");
  // Closing discards what was already queued as well as refusing what comes later, so nothing is
  // left to run on the label.
  EXPECT_EQ(app.driver().runPending(), 0u);
  EXPECT_EQ(label.text(), "");
}

}  // namespace
}  // namespace window
