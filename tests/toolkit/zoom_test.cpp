// The zoom: its steps and bounds, the keys that step it, and the entry and the log at the
// sizes it sets, on Qt's offscreen platform.

#include "toolkit/zoom.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QWidget>

#include "toolkit/border_layout.h"
#include "toolkit/entry.h"
#include "toolkit/label.h"
#include "toolkit/scroll_view.h"

namespace toolkit {
namespace {

TEST(Zoom, StepsWithinTheBoundsAndBack) {
  ZoomSteps z;
  EXPECT_EQ(z.size(), 14);
  EXPECT_FALSE(z.reset());
  // From 14 the upper bound of 48 is 34 steps away, so 40 steps overshoot it and the size must
  // stay at the bound. The ten steps down further on do the same at 8, six steps below 14. At a
  // bound, step returns false because the size did not change.
  for (int i = 0; i < 40; ++i) z.step(1);
  EXPECT_EQ(z.size(), 48);
  EXPECT_FALSE(z.step(1));
  EXPECT_TRUE(z.reset());
  EXPECT_EQ(z.size(), 14);
  for (int i = 0; i < 10; ++i) z.step(-1);
  EXPECT_EQ(z.size(), 8);
  EXPECT_FALSE(z.step(-1));
  z.reset();
  // The wheel: a notch is 120 eighths, summed over events; a turn back starts afresh.
  EXPECT_FALSE(z.wheel(60));
  EXPECT_TRUE(z.wheel(60));
  EXPECT_EQ(z.size(), 15);
  // The 90 left over here is dropped when the direction turns, so the sum becomes -90 and then
  // -120, one step down. Were it kept, 90 - 90 - 30 would give -30 and no step.
  EXPECT_FALSE(z.wheel(90));
  EXPECT_FALSE(z.wheel(-90));
  EXPECT_TRUE(z.wheel(-30));
  EXPECT_EQ(z.size(), 14);
  // One event can carry several notches: -360 is three of them, taking 14 to 11.
  EXPECT_TRUE(z.wheel(-360));
  EXPECT_EQ(z.size(), 11);
}

TEST(Zoom, Keys) {
  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    ZoomKey want;
  };
  // Shift and the keypad flag may accompany Ctrl, since layouts differ in where plus sits, but Alt
  // with Ctrl gives None, and so does a zoom key without Ctrl.
  const Case cases[] = {
      {Qt::Key_Equal, ctrl, ZoomKey::In},
      {Qt::Key_Plus, ctrl, ZoomKey::In},
      {Qt::Key_Plus, ctrl | Qt::ShiftModifier, ZoomKey::In},
      {Qt::Key_Equal, ctrl | Qt::ShiftModifier, ZoomKey::In},
      {Qt::Key_Plus, ctrl | Qt::KeypadModifier, ZoomKey::In},
      {Qt::Key_Minus, ctrl, ZoomKey::Out},
      {Qt::Key_Minus, ctrl | Qt::KeypadModifier, ZoomKey::Out},
      {Qt::Key_0, ctrl, ZoomKey::Normal},
      {Qt::Key_Equal, Qt::NoModifier, ZoomKey::None},
      {Qt::Key_Minus, Qt::ShiftModifier, ZoomKey::None},
      {Qt::Key_Plus, ctrl | Qt::AltModifier, ZoomKey::None},
      {Qt::Key_A, ctrl, ZoomKey::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(zoomKeyOf(c.key, c.modifiers), c.want);
  }
}

TEST(Zoom, SetsTheEntrysAndTheLogsTextSize) {
  Label label;
  label.setWrapping(true);
  ScrollView scroll(&label);
  Entry entry;
  BorderLayout content(&entry, &scroll);
  QWidget top;
  QWidget* box = content.qwidget();
  box->setParent(&top);
  top.setMinimumSize(808, 480);
  top.resize(808, 600);
  box->resize(808, 600);
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of the log\n";
  label.appendText(text);
  scroll.setViewSize({800, 400});
  // The log must stand at its end before the zoom, or the later comparison of offset with
  // maxOffset would not show that zooming keeps it there.
  scroll.scrollToEnd();
  TextZoom zoom(entry, label, scroll);
  // Both heights are taken at the starting size, after TextZoom is set up, as the baseline for the
  // growth and for the return to normal.
  const int entryHeight = entry.qwidget()->height();
  const int rowHeight = label.rowHeight();

  QKeyEvent in(QEvent::KeyPress, Qt::Key_Equal, Qt::ControlModifier);
  for (int i = 0; i < 10; ++i) QApplication::sendEvent(entry.qwidget(), &in);
  EXPECT_EQ(zoom.size(), 24);
  EXPECT_EQ(entry.qwidget()->font().pixelSize(), 24);
  EXPECT_GT(entry.qwidget()->height(), entryHeight + 8);
  // QRect's bottom() is top + height - 1, so an entry flush with the lower edge of the box ends at
  // height - 1.
  EXPECT_EQ(entry.qwidget()->geometry().bottom(), box->height() - 1) << "the entry left its place";
  EXPECT_GT(label.rowHeight(), rowHeight + 8);
  EXPECT_EQ(top.minimumHeight(), 480 + entry.qwidget()->height() - entryHeight)
      << "the window's least height does not hold the larger entry";
  EXPECT_DOUBLE_EQ(scroll.offset(), scroll.maxOffset()) << "the log left its end";
  EXPECT_EQ(entry.text(), "") << "the key was typed as well";

  QWheelEvent down(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton,
                   Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(scroll.qwidget(), &down);
  EXPECT_EQ(zoom.size(), 23);

  QKeyEvent normal(QEvent::KeyPress, Qt::Key_0, Qt::ControlModifier);
  QApplication::sendEvent(entry.qwidget(), &normal);
  EXPECT_EQ(entry.qwidget()->height(), entryHeight);
  EXPECT_EQ(label.rowHeight(), rowHeight);
  // The least height falls back too, so what the larger entry added does not pile up over repeated
  // zooms.
  EXPECT_EQ(top.minimumHeight(), 480);
}

}  // namespace
}  // namespace toolkit
