/*
 * Checks layout and scrolling as pure arithmetic, with no widgets shown. One test splits a
 * rectangle with an offset origin, so a forgotten x or y would show; the other drives a single
 * scroll model through scrolls and resizes, where each step starts from the offset the last one
 * left.
 */
#include <gtest/gtest.h>

#include "toolkit/border_layout.h"
#include "toolkit/text/scroll_model.h"

namespace toolkit {
namespace {

TEST(BorderLayout, BottomAtItsHeightCentreAboveLessTheGap) {
  BorderRects r = borderRects({4, 4, 800, 592}, 35, 4);
  EXPECT_FLOAT_EQ(r.bottom.y, 4 + 592 - 35);
  EXPECT_FLOAT_EQ(r.bottom.height, 35);
  EXPECT_FLOAT_EQ(r.bottom.width, 800);
  EXPECT_FLOAT_EQ(r.centre.y, 4);
  EXPECT_FLOAT_EQ(r.centre.height, 592 - 35 - 4);
  EXPECT_FLOAT_EQ(r.centre.width, 800);
}

TEST(ScrollModel, OffsetStaysBetweenTopAndEnd) {
  ScrollModel m;
  m.setExtent(1000, 400);
  EXPECT_DOUBLE_EQ(m.maxOffset(), 600);
  m.scrollBy(-50);
  EXPECT_DOUBLE_EQ(m.offset(), 0);
  m.scrollBy(10000);
  EXPECT_DOUBLE_EQ(m.offset(), 600);
  // A taller view clamps the offset; it does not move it to the end afterwards.
  m.setExtent(1000, 900);
  EXPECT_DOUBLE_EQ(m.offset(), 100);
  // The end moves out to 2000 - 900 = 1100, yet the offset keeps its 100.
  m.setExtent(2000, 900);
  EXPECT_DOUBLE_EQ(m.offset(), 100);
  // The content is now shorter than the view, so the offset is 0 and not 300 - 400 = -100.
  m.setExtent(300, 400);
  EXPECT_FALSE(m.overflows());
  EXPECT_DOUBLE_EQ(m.offset(), 0);
}

}  // namespace
}  // namespace toolkit
