#include <gtest/gtest.h>

#include "toolkit/border_layout.h"
#include "toolkit/entry.h"
#include "toolkit/label.h"
#include "toolkit/scroll_model.h"
#include "toolkit/scroll_view.h"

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

TEST(BorderLayout, ChatContentMinimumIsScrollMinimumPlusGapPlusEntry) {
  TextMeasure measure = TextMeasure::fixed(7, 19);
  Theme theme;
  theme.scale = 1;
  theme.measure = &measure;
  Label label;
  label.setWrapping(true);
  ScrollView scroll(&label);
  scroll.setMinSize({800, 400});
  Entry entry;
  BorderLayout content(&entry, &scroll);
  // The entry is one row of text plus the inner margin above and below it.
  EXPECT_FLOAT_EQ(entry.minSize(theme).height, 19 + 2 * 8);
  Size min = content.minSize(theme);
  EXPECT_FLOAT_EQ(min.width, 800);
  EXPECT_FLOAT_EQ(min.height, 400 + 4 + 35);

  // Units are scaled to pixels.
  theme.scale = 2;
  EXPECT_FLOAT_EQ(scroll.minSize(theme).width, 1600);
  EXPECT_FLOAT_EQ(scroll.minSize(theme).height, 800);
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
  m.setExtent(2000, 900);
  EXPECT_DOUBLE_EQ(m.offset(), 100);
  m.setExtent(300, 400);
  EXPECT_FALSE(m.overflows());
  EXPECT_DOUBLE_EQ(m.offset(), 0);
}

TEST(ScrollModel, ThumbFollowsOffsetAndDraggingMapsBack) {
  ScrollModel m;
  m.setExtent(4000, 400);
  ThumbSpan top = m.thumb(400, 16);
  EXPECT_DOUBLE_EQ(top.top, 0);
  EXPECT_DOUBLE_EQ(top.length, 40);
  m.scrollToEnd();
  ThumbSpan end = m.thumb(400, 16);
  EXPECT_DOUBLE_EQ(end.top + end.length, 400);
  EXPECT_DOUBLE_EQ(m.offsetForThumbTop(180, 400, 16), 1800);
  EXPECT_DOUBLE_EQ(m.offsetForThumbTop(-5, 400, 16), 0);
  EXPECT_DOUBLE_EQ(m.offsetForThumbTop(1000, 400, 16), 3600);
  // A very long log keeps the thumb at its minimum length.
  m.setExtent(1e9, 400);
  EXPECT_DOUBLE_EQ(m.thumb(400, 16).length, 16);
}

}  // namespace
}  // namespace toolkit
