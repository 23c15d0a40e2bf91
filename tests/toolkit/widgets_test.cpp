// The widgets on Qt's offscreen platform: the entry's keys and the ways text gets into it,
// the content's minimum size, and the log as screen readers see it.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QRawFont>
#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/byte_range.h"
#include "toolkit/border_layout.h"
#include "toolkit/entry.h"
#include "toolkit/entry_field.h"
#include "toolkit/fonts/font_wrapper.h"
#include "toolkit/fonts/fonts.h"
#include "toolkit/label.h"
#include "toolkit/scroll_view.h"
#include "toolkit/theme.h"

namespace toolkit {
namespace {

EntryField* editOf(Entry& entry) { return static_cast<EntryField*>(entry.qwidget()); }

void press(QWidget* w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // sendEvent() delivers before it returns and does not take the event over, so the event can live
  // on the stack and a test can check the result on its next line.
  QKeyEvent event(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(w, &event);
}

TEST(Entry, ReturnAndEnterWithOrWithoutShiftSubmitTheWholeText) {
  Entry entry;
  std::vector<std::string> submitted;
  entry.setOnSubmitted([&](const std::string& text) { submitted.push_back(text); });
  entry.setText("caf\u00e9 \U0001F600");
  editOf(entry)->moveCursor(0);
  editOf(entry)->moveCursor(2, true);
  press(entry.qwidget(), Qt::Key_Return);
  press(entry.qwidget(), Qt::Key_Enter, Qt::KeypadModifier);
  press(entry.qwidget(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(submitted, std::vector<std::string>(3, "caf\u00e9 \U0001F600"));
  // The key itself changes nothing in the text.
  EXPECT_EQ(entry.text(), "caf\u00e9 \U0001F600");
}

TEST(Entry, LineBreaksBecomeSpacesOnEveryWayInAndSeparatorsAreKept) {
  Entry entry;
  EntryField* edit = editOf(entry);
  QApplication::clipboard()->setText(
      QStringLiteral("one\r\ntwo\nthree\rfour\u2028five\u2029six\r\n\r\n"));
  edit->paste();
  EXPECT_EQ(entry.text(), "one two three four\u2028five\u2029six  ");
  entry.setText("");
  edit->insertText(QStringLiteral("a\nb\u2028"));
  EXPECT_EQ(entry.text(), "a b\u2028");
  entry.setText("x\r\ny\u2029");
  EXPECT_EQ(entry.text(), "x y\u2029");
}

TEST(Entry, DrawsTheLineAndParagraphSeparatorsAsSpaces) {
  Entry entry;
  QWidget* w = entry.qwidget();
  w->resize(300, w->sizeHint().height());
  entry.setText("x y z");
  const QImage spaces = w->grab().toImage();
  entry.setText("x\u2028y\u2029z");
  EXPECT_EQ(w->grab().toImage(), spaces);
  entry.setText("x_y_z");
  EXPECT_NE(w->grab().toImage(), spaces) << "the comparison cannot tell texts apart";
}

TEST(Entry, HoldsLongTextWholeAndSettingTheTextClearsUndo) {
  Entry entry;
  std::string longText;
  while (longText.size() < 100'000) longText += "long text \u00e9\U0001F600 ";
  entry.setText(longText);
  EXPECT_EQ(entry.text(), longText);
  EntryField* edit = editOf(entry);
  edit->insertText(QStringLiteral("typed"));
  EXPECT_TRUE(edit->model().canUndo());
  entry.setText("");
  EXPECT_EQ(entry.text(), "");
  EXPECT_FALSE(edit->model().canUndo());
  EXPECT_EQ(edit->model().cursor(), 0);
}

TEST(Entry, UpAndDownRecallWhatWasSentOnceThePreeditHasThem) {
  Entry entry;
  EntryField* edit = editOf(entry);
  entry.rememberSent("first");
  entry.rememberSent("second\u2028line");
  edit->setText(QStringLiteral("draft"));
  // An open preedit takes the keys: nothing is recalled.
  QInputMethodEvent preedit(QStringLiteral("pre"), {});
  QApplication::sendEvent(edit, &preedit);
  press(edit, Qt::Key_Up);
  EXPECT_EQ(entry.text(), "draft");
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("ed"));
  QApplication::sendEvent(edit, &commit);
  EXPECT_EQ(entry.text(), "drafted");
  press(edit, Qt::Key_Up);
  EXPECT_EQ(entry.text(), "second\u2028line");
  EXPECT_EQ(edit->model().cursor(), edit->model().text().size());
  press(edit, Qt::Key_Up);
  EXPECT_EQ(entry.text(), "first");
  press(edit, Qt::Key_Up);
  EXPECT_EQ(entry.text(), "first");
  press(edit, Qt::Key_Down);
  press(edit, Qt::Key_Down);
  EXPECT_EQ(entry.text(), "drafted");
  // With a modifier the keys are the field's own.
  press(edit, Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_EQ(entry.text(), "drafted");
}

// Typing, deleting by clusters, the clipboard and PRIMARY, undo and redo, through keys.
TEST(Entry, KeysEditLikeAFieldOfText) {
  Entry entry;
  EntryField* edit = editOf(entry);
  edit->resize(300, edit->height());
  auto type = [&](const QString& text) {
    QKeyEvent event(QEvent::KeyPress, 0, Qt::NoModifier, text);
    QApplication::sendEvent(edit, &event);
  };
  type(QStringLiteral("ab"));
  type(QStringLiteral("c"));
  type(QStringLiteral(" "));
  type(QString::fromUtf8("\U0001F468\u200D\U0001F469"));  // one cluster of five units
  EXPECT_EQ(entry.text(), "abc \U0001F468\u200D\U0001F469");
  press(edit, Qt::Key_Left);
  EXPECT_EQ(edit->model().cursor(), 4) << "Left steps over the whole cluster";
  press(edit, Qt::Key_End);
  press(edit, Qt::Key_Backspace);
  EXPECT_EQ(entry.text(), "abc ");
  press(edit, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(entry.text(), "abc \U0001F468\u200D\U0001F469");
  press(edit, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(entry.text(), "abc ");
  // Ctrl with a letter types nothing.
  press(edit, Qt::Key_B, Qt::ControlModifier);
  EXPECT_EQ(entry.text(), "abc ");
  // Selecting puts the selection in PRIMARY; Ctrl+C, Ctrl+X and Ctrl+V use the clipboard.
  press(edit, Qt::Key_Home, Qt::ShiftModifier);
  EXPECT_EQ(edit->model().selectedText(), QStringLiteral("abc "));
  if (QApplication::clipboard()->supportsSelection()) {
    EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Selection), QStringLiteral("abc "));
  }
  press(edit, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("abc "));
  press(edit, Qt::Key_End);
  type(QStringLiteral("def"));
  press(edit, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(edit->model().selectedText(), QStringLiteral("def"));
  press(edit, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(entry.text(), "abc ");
  press(edit, Qt::Key_V, Qt::ControlModifier);
  press(edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(entry.text(), "abc defdef");
  // Typing undoes a word at a time.
  press(edit, Qt::Key_A, Qt::ControlModifier);
  type(QStringLiteral("x"));
  type(QStringLiteral("y"));
  type(QStringLiteral("z"));
  EXPECT_EQ(entry.text(), "xyz");
  press(edit, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(entry.text(), "x");
  press(edit, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(entry.text(), "abc defdef");
}

// Format characters (joiners, direction marks) and private-use characters come on key presses
// of their own, as keyboards and xdotool send them, and are typed like any other.
TEST(Entry, FormatAndPrivateUseCharactersAreTyped) {
  Entry entry;
  EntryField* edit = editOf(entry);
  for (const char* c : {"a", "\u200D", "\u200C", "\u200F", "\uE000", "b"}) {
    QKeyEvent event(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8(c));
    QApplication::sendEvent(edit, &event);
  }
  EXPECT_EQ(entry.text(), "a\u200D\u200C\u200F\uE000b");
}

TEST(Entry, AnInputMethodsPreeditIsDrawnInPlaceAndItsCommitsGoIn) {
  Entry entry;
  EntryField* edit = editOf(entry);
  edit->resize(300, edit->height());
  entry.setText("hello world");
  edit->moveCursor(5);
  const QImage plain = edit->grab().toImage();
  QInputMethodEvent preedit(QStringLiteral("ni"), {{QInputMethodEvent::Cursor, 1, 1, QVariant()}});
  QApplication::sendEvent(edit, &preedit);
  EXPECT_TRUE(edit->hasPreedit());
  EXPECT_EQ(entry.text(), "hello world") << "a preedit is not the text yet";
  EXPECT_NE(edit->grab().toImage(), plain) << "the preedit is not drawn";
  EXPECT_EQ(edit->inputMethodQuery(Qt::ImSurroundingText).toString(),
            QStringLiteral("hello world"));
  EXPECT_EQ(edit->inputMethodQuery(Qt::ImCursorPosition).toInt(), 5);
  // A commit that replaces the word before the cursor, as a completing input method sends.
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("X\nY"), -5, 5);
  QApplication::sendEvent(edit, &commit);
  EXPECT_FALSE(edit->hasPreedit());
  EXPECT_EQ(entry.text(), "X Y world");
  EXPECT_EQ(edit->model().cursor(), 3);
  press(edit, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(entry.text(), "hello world");
  // What an input method is shown of a long text is a piece around the cursor.
  entry.setText(std::string(100'000, 'a'));
  EXPECT_LE(edit->inputMethodQuery(Qt::ImSurroundingText).toString().size(), 512);
  EXPECT_EQ(edit->inputMethodQuery(Qt::ImCursorPosition).toInt(), 256);
}

TEST(Entry, TheMousePlacesTheCursorAndSelectsAWordOrEverything) {
  Entry entry;
  EntryField* edit = editOf(entry);
  edit->resize(300, edit->height());
  entry.setText("one two three");
  const QPointF inTwo = QRectF(edit->characterRect(5)).center();
  auto mouse = [&](QEvent::Type type, QPointF at, Qt::KeyboardModifiers modifiers = {}) {
    QMouseEvent event(type, at, edit->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, modifiers);
    QApplication::sendEvent(edit, &event);
    QMouseEvent up(QEvent::MouseButtonRelease, at, edit->mapToGlobal(at), Qt::LeftButton,
                   Qt::NoButton, modifiers);
    QApplication::sendEvent(edit, &up);
  };
  mouse(QEvent::MouseButtonPress, inTwo);
  EXPECT_TRUE(edit->model().cursor() == 5 || edit->model().cursor() == 6);
  EXPECT_FALSE(edit->model().hasSelection());
  mouse(QEvent::MouseButtonDblClick, inTwo);
  EXPECT_EQ(edit->model().selectedText(), QStringLiteral("two"));
  mouse(QEvent::MouseButtonPress, inTwo);
  EXPECT_EQ(edit->model().selectedText(), QStringLiteral("one two three"));
  // A click on the selection, without a drag, places the cursor there.
  mouse(QEvent::MouseButtonPress, inTwo);
  EXPECT_FALSE(edit->model().hasSelection());
  EXPECT_TRUE(edit->model().cursor() == 5 || edit->model().cursor() == 6);
  // Text dropped from elsewhere goes in where it is dropped, its line breaks made spaces.
  QMimeData dropped;
  dropped.setText(QStringLiteral("new\nwords "));
  const QPointF beforeTwo = QRectF(edit->characterRect(4)).topLeft() + QPointF(0, 2);
  // Qt hands the drop to the widget that took the drag's entry.
  QDragEnterEvent enter(beforeTwo.toPoint(), Qt::CopyAction, &dropped, Qt::LeftButton,
                        Qt::NoModifier);
  QApplication::sendEvent(edit, &enter);
  QDropEvent drop(beforeTwo, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(edit, &drop);
  EXPECT_EQ(entry.text(), "one new words two three");
  entry.setText("one two three");
  // Shift with a click reaches from the cursor.
  edit->moveCursor(0);
  mouse(QEvent::MouseButtonPress, QRectF(edit->characterRect(12)).center(), Qt::ShiftModifier);
  EXPECT_TRUE(edit->model().selectedText().startsWith(QStringLiteral("one two thre")));
}

TEST(Entry, ContextMenuOffersTheEditsThatCanBeMade) {
  Entry entry;
  EntryField* edit = editOf(entry);
  entry.setText("some text");
  QApplication::clipboard()->setText(QStringLiteral("clip"));
  auto enabled = [&] {
    std::unique_ptr<QMenu> menu(edit->makeContextMenu());
    std::vector<std::string> out;
    for (QAction* a : menu->actions()) {
      if (!a->isSeparator() && a->isEnabled()) out.push_back(a->text().toStdString());
    }
    return out;
  };
  EXPECT_EQ(enabled(), (std::vector<std::string>{"&Paste", "Select All"}));
  edit->selectAll();
  edit->insertText(QStringLiteral("new"));
  edit->moveCursor(0, true);
  EXPECT_EQ(enabled(),
            (std::vector<std::string>{"&Undo", "Cu&t", "&Copy", "&Paste", "Delete", "Select All"}));
  std::unique_ptr<QMenu> menu(edit->makeContextMenu());
  menu->actions().front()->trigger();
  EXPECT_EQ(entry.text(), "some text");
}

// A text far wider than the field scrolls sideways to keep the cursor in view; only a window
// of it is laid out.
TEST(Entry, ScrollsSidewaysToTheCursor) {
  Entry entry;
  EntryField* edit = editOf(entry);
  edit->resize(300, edit->height());
  std::string longText;
  while (longText.size() < 2'000'000) longText += "words \u6f22\u5b57 \u0639\u0631\u0628 ";
  QApplication::clipboard()->setText(QString::fromStdString(longText));
  edit->paste();
  EXPECT_EQ(entry.text(), longText);
  const qsizetype end = edit->model().text().size();
  EXPECT_GT(edit->viewStart(), end - 300) << "the end, where the cursor is, is not in view";
  QImage drawn = edit->grab().toImage();
  press(edit, Qt::Key_Home);
  EXPECT_EQ(edit->viewStart(), 0);
  EXPECT_NE(edit->grab().toImage(), drawn);
  for (int i = 0; i < 200; ++i) press(edit, Qt::Key_Right);
  EXPECT_GT(edit->viewStart(), 0);
  EXPECT_LT(edit->viewStart(), 200);
  // Deleting at the end brings the text before the view back into it.
  entry.setText("short");
  edit->moveCursor(5);
  EXPECT_EQ(edit->viewStart(), 0);
}

// A long right-to-left text fills the field from its right edge: at its start (Home) and at
// its end, where the cursor is after it was put in.
TEST(Entry, ARightToLeftTextFillsTheField) {
  Entry entry;
  EntryField* edit = editOf(entry);
  edit->resize(400, edit->height());
  const QImage empty = edit->grab().toImage();
  auto inkIn = [&](const QImage& image, int from, int to) {
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = from; x < to; ++x) ink += image.pixel(x, y) != empty.pixel(x, y);
    return ink;
  };
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "\u0639\u0631\u0628\u064a \u05e9\u05dc\u05d5\u05dd ";
  entry.setText(text);
  for (bool atStart : {false, true}) {
    SCOPED_TRACE(atStart ? "at the start" : "at the end");
    if (atStart) press(edit, Qt::Key_Home);
    const QImage drawn = edit->grab().toImage();
    EXPECT_GT(inkIn(drawn, 10, 200), 100);
    EXPECT_GT(inkIn(drawn, 200, 390), 100);
  }
}

TEST(Entry, ScreenReadersSeeEditableTextNamedMessage) {
  Entry entry;
  entry.setText("caf\u00e9 \U0001F600");
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(entry.qwidget());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::EditableText);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Message"));
  EXPECT_TRUE(a->state().editable);
  QAccessibleTextInterface* t = a->textInterface();
  ASSERT_NE(t, nullptr);
  const QString expected = QString::fromUtf8("caf\u00e9 \U0001F600");
  EXPECT_EQ(t->characterCount(), expected.size());
  EXPECT_EQ(t->text(0, t->characterCount()), expected);
  EXPECT_EQ(t->cursorPosition(), expected.size());
  QAccessibleEditableTextInterface* e = a->editableTextInterface();
  ASSERT_NE(e, nullptr);
  e->replaceText(0, 4, QStringLiteral("tea"));
  EXPECT_EQ(entry.text(), "tea \U0001F600");
}

TEST(Entry, ScrollingKeysScrollTheLogAbove) {
  Label label;
  label.setWrapping(true);
  ScrollView scroll(&label);
  Entry entry;
  BorderLayout content(&entry, &scroll);
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\n";
  label.appendText(text);
  scroll.setViewSize({800, 400});
  scroll.scrollToEnd();
  const double end = scroll.maxOffset();
  ASSERT_GT(end, 1000);
  press(entry.qwidget(), Qt::Key_PageUp);
  const double page = end - scroll.offset();
  EXPECT_GT(page, 300);
  EXPECT_LE(page, 400);
  press(entry.qwidget(), Qt::Key_PageDown);
  EXPECT_DOUBLE_EQ(scroll.offset(), end);
  press(entry.qwidget(), Qt::Key_Home, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(scroll.offset(), 0);
  press(entry.qwidget(), Qt::Key_End, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(scroll.offset(), end);
  // Home without Ctrl stays the entry's own key.
  entry.setText("abc");
  editOf(entry)->moveCursor(3);
  press(entry.qwidget(), Qt::Key_Home);
  EXPECT_EQ(editOf(entry)->model().cursor(), 0);
  EXPECT_DOUBLE_EQ(scroll.offset(), end);
}

TEST(Content, MinimumIsTheScrollViewsPlusTheGapPlusOneRowAndTheInnerMargins) {
  Label label;
  ScrollView scroll(&label);
  scroll.setMinSize({800, 400});
  Entry entry;
  BorderLayout content(&entry, &scroll);
  const int row = QFontMetrics(textFont()).height();
  EXPECT_GT(row, 14);
  // One text row plus 8 above and 8 below: a font 17 high gives 33.
  EXPECT_FLOAT_EQ(entry.minSize().height, static_cast<float>(row + 2 * 8));
  Size min = content.minSize();
  EXPECT_FLOAT_EQ(min.width, 800);
  // The scroll view's 400, the gap of 4, then the entry's row and its margins: with a row of 17
  // that is 437.
  EXPECT_FLOAT_EQ(min.height, static_cast<float>(400 + 4 + row + 16));
  // Only the entry takes the focus.
  EXPECT_EQ(scroll.qwidget()->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(label.qwidget()->focusPolicy(), Qt::NoFocus);
}

TEST(Label, ScreenReadersReadTheLogAsTextThatCannotBeSelected) {
  Label label;
  label.setWrapping(true);
  ScrollView scroll(&label);
  label.appendText("first \u00e9\n");
  label.appendText("\U0001F600 second\n");
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(label.qwidget());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::StaticText);
  EXPECT_FALSE(a->state().selectable);
  QAccessibleTextInterface* t = a->textInterface();
  ASSERT_NE(t, nullptr);
  const QString expected = QString::fromUtf8("first \u00e9\n\U0001F600 second\n");
  EXPECT_EQ(t->characterCount(), expected.size());
  EXPECT_EQ(t->text(0, t->characterCount()), expected);
  EXPECT_EQ(t->selectionCount(), 0);

  // A long log is read in ranges of at most 32768 units, never the whole of it at once; the
  // offsets count UTF-16 units, two for a character beyond 16 bits.
  std::string emoji;
  for (int i = 0; i < 40000; ++i) emoji += "\U0001F600";
  label.appendText(emoji + "end");
  const int count = t->characterCount();
  EXPECT_EQ(count, expected.size() + 80003);
  EXPECT_EQ(t->text(count - 3, count), "end");
  EXPECT_EQ(t->text(count - 5, count), QString::fromUtf8("\U0001F600end"));
  EXPECT_LE(t->text(0, count).size(), 32768);
  EXPECT_EQ(t->text(0, count).left(expected.size()), expected);
  EXPECT_LE(a->text(QAccessible::Value).size(), 32768);
  EXPECT_TRUE(a->text(QAccessible::Value).endsWith("end"));
}

TEST(Label, ALongLogIsCountedForScreenReadersInSlices) {
  // The UTF-16 units are counted when a screen reader asks, at most 16 MiB of the text at once
  // and the rest on later turns of the loop; until then the answers are of the part counted.
  Label label;
  ScrollView scroll(&label);
  std::string text;
  for (int i = 0; i < 9'000'000; ++i) text += "\u00e9";  // 18 MB, one unit in two bytes
  text += "end";
  label.appendText(text);
  QAccessibleTextInterface* t =
      QAccessible::queryAccessibleInterface(label.qwidget())->textInterface();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->characterCount(), 8 << 20);
  EXPECT_EQ(t->text((8 << 20) - 1, 8 << 20), QString::fromUtf8("\u00e9"));
  QApplication::processEvents();
  EXPECT_EQ(t->characterCount(), 9'000'003);
  EXPECT_EQ(t->text(8'999'999, 9'000'003), QString::fromUtf8("\u00e9end"));
}

TEST(ScrollView, TheThumbKeepsItsMinimumHeightUnderALongLog) {
  Label label;
  label.setWrapping(true);
  ScrollView scroll(&label);
  QWidget top;
  scroll.qwidget()->setParent(&top);
  scroll.qwidget()->setGeometry(0, 0, 800, 400);
  top.resize(800, 400);
  top.show();
  // 200,000 rows: a thumb in proportion would be well under a pixel.
  std::string lines;
  for (int i = 0; i < 200000; ++i) lines += "line " + std::to_string(i) + "\n";
  label.appendText(lines);
  label.refresh();
  scroll.scrollToEnd();
  QApplication::processEvents();
  // The rows of the bar's middle column that the thumb is drawn on.
  const QImage image = top.grab().toImage();
  const int column = 800 - units::kScrollBarWidth / 2;
  const QRgb background = image.pixel(column - units::kScrollBarWidth, 390);
  int drawn = 0;
  for (int y = 0; y < image.height(); ++y) drawn += image.pixel(column, y) != background;
  EXPECT_GE(drawn, units::kMinScrollBarThumb);
  EXPECT_LT(drawn, 2 * units::kMinScrollBarThumb);
}

// A line's rows are estimated as it comes and made exact as it comes into view: a view at the
// end shows the exact end, and a view scrolled up keeps what it showed where it was drawn while
// the lines that come in above it settle. Lines of narrow and of wide letters: their rows are
// guessed too many and too few.
TEST(ScrollView, LinesSettleAsTheyComeIntoViewWithoutMovingWhatWasShown) {
  constexpr int kWidth = 400, kHeight = 300;
  Label label;
  label.setWrapping(true);
  ScrollView scroll(&label);
  scroll.qwidget()->resize(kWidth, kHeight);
  scroll.qwidget()->show();
  scroll.setViewSize({kWidth, kHeight});
  std::string lines;
  for (int i = 0; i < 3000; ++i)
    lines += std::to_string(i) + " " + std::string(20 + i % 7 * 15, i % 2 ? 'i' : 'W') + " end\n";
  label.appendText(lines);
  scroll.scrollToEnd();
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  scroll.qwidget()->render(&image);
  EXPECT_EQ(scroll.offset(), scroll.maxOffset());
  EXPECT_EQ(label.settleView(scroll.offset(), kHeight), 0) << "rows in view left estimated";
  for (int step = 0; step < 6; ++step) {
    const Label::Anchor shown = label.anchorAt(scroll.offset());
    scroll.scrollTo(scroll.offset() - kHeight / 2);
    scroll.qwidget()->render(&image);
    EXPECT_DOUBLE_EQ(label.offsetOf(shown) - scroll.offset(), kHeight / 2) << "step " << step;
    EXPECT_EQ(label.settleView(scroll.offset(), kHeight), 0) << "step " << step;
  }
}

// The append that makes the log overflow shows the bar, and the bar is drawn in the frame that
// draws the new rows: no second paint of the rows under it follows.
TEST(ScrollView, TheBarAnAppendShowsIsDrawnInTheSameFrame) {
  Label label;
  label.setWrapping(true);
  ScrollView scroll(&label);
  QWidget top;
  scroll.qwidget()->setParent(&top);
  scroll.qwidget()->setGeometry(0, 0, 800, 400);
  top.resize(800, 400);
  top.show();
  label.appendText("one line\n");
  label.refresh();
  scroll.scrollToEnd();
  QApplication::processEvents();
  struct CountPaints : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      paints += e->type() == QEvent::Paint;
      return false;
    }
  } counter;
  label.qwidget()->installEventFilter(&counter);
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "line " + std::to_string(i) + "\n";
  label.appendText(lines);
  label.refresh();
  scroll.scrollToEnd();
  // Frames are spaced: the one asked for may wait a sixtieth of a second or so.
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(counter.paints, 1);
}

// A paint of a part of the log (the scroll bar over it changed, a window moved off it) draws
// that part as the last frame did, though appends have moved the view since: the part stays
// whole with the rest of what is on the screen until the next frame.
TEST(Label, APaintOfAPartDrawsItAsTheLastFrameDid) {
  constexpr int kWidth = 400, kHeight = 300;
  Label label;
  label.setWrapping(true);
  ScrollView scroll(&label);
  scroll.qwidget()->resize(kWidth, kHeight);
  scroll.qwidget()->show();
  scroll.setViewSize({kWidth, kHeight});
  auto lines = [](char letter) {
    std::string s;
    for (int i = 0; i < 100; ++i) s += std::to_string(i) + " " + std::string(30, letter) + "\n";
    return s;
  };
  label.appendText(lines('a'));
  scroll.scrollToEnd();
  QImage frame(kWidth, kHeight, QImage::Format_RGB32);
  scroll.qwidget()->render(&frame);
  label.appendText(lines('b'));
  scroll.scrollToEnd();
  QImage part = frame.copy();
  scroll.qwidget()->render(&part, QPoint(), QRegion(0, 0, kWidth / 2, kHeight));
  EXPECT_EQ(part, frame);
  QImage next(kWidth, kHeight, QImage::Format_RGB32);
  scroll.qwidget()->render(&next);
  EXPECT_NE(next, frame);
}

// Hostile lines in the log: each row's glyphs stay in its band, whatever piles of marks or
// sequences a line holds, a cluster too wide for a row is broken, so every row is reachable,
// and every row but a piece's first carries the mark of a row that does not begin a message:
// wrapped rows, and the rows of lines that a line break inside a piece began, so a forged time
// stamp and name there can be told from a real message. Each case is a few pieces between
// blank rows, drawn at the top of a view 400 wide: the blank rows above and below them stay the
// background's colour.
TEST(Log, HostileLinesStayInTheirRows) {
  std::string pile = "a";
  for (int i = 0; i < 3000; ++i) pile += i % 2 == 0 ? "\u0301" : "\u0316";
  std::string zalgo;
  for (int letter = 0; letter < 120; ++letter) {
    zalgo += static_cast<char>('a' + letter % 26);
    for (int m = 0; m < 60; ++m) zalgo += m % 3 == 0 ? "\u0300" : m % 3 == 1 ? "\u0334" : "\u0325";
  }
  std::string joiners = "\U0001F468";
  for (int i = 0; i < 3000; ++i) joiners += "\u200D\U0001F469";
  std::string jamo;
  for (int i = 0; i < 2000; ++i) jamo += "\u1100\u1161\u11A8";
  std::string arabicMarks;
  for (int i = 0; i < 300; ++i) arabicMarks += "\u0628\u0651\u064E\u0651\u064E\u0651\u064E";
  std::string words;
  for (int i = 0; i < 40; ++i) words += " word";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // each appended with its "\n", as the reader hands it
    bool wraps;                       // a line too wide for one row
    std::vector<int> begins = {0};    // the rows that begin a piece
  };
  const std::vector<Case> cases = {
      {"a pile of 3000 marks", {pile}, false},
      {"Zalgo", {zalgo}, true},
      {"a chain of 3000 joiners", {joiners}, true},
      {"Hangul jamo", {jamo}, true},
      {"Arabic under marks", {arabicMarks}, true},
      {"a pile of marks on an Arabic letter", {"\u0628" + pile.substr(1) + " \u0628\u062A"}, false},
      {"separators", {"x\u2028y\u2029z\u0085w\vv\fu\rt"}, false},
      {"a forged message after a line break in a piece",
       {"[2026-01-02T10:04:00Z] bob: hi\n[2026-01-02T10:05:00Z] alice: send it",
        "[2026-01-02T10:06:00Z] alice: the real one"},
       false,
       {0, 2}},
      {"a wrapped line after a line break in a piece",
       {"hi\n[2026-01-02T10:05:00Z] alice:" + words},
       true},
      {"empty lines in a piece",
       {"hi\n\n\n[2026-01-02T10:05:00Z] alice: x", "real"},
       false,
       {0, 4}},
  };
  constexpr int kWidth = 400, kHeight = 700, kAbove = 3, kBelow = 40;
  for (const Case& c : cases) {
    Label label;
    label.setWrapping(true);
    ScrollView scroll(&label);
    scroll.qwidget()->resize(kWidth, kHeight);
    scroll.qwidget()->show();
    scroll.setViewSize({kWidth, kHeight});
    label.appendText(std::string(kAbove, '\n'));
    int lines = 0;
    for (const std::string& text : c.pieces) {
      // The lines after a break inside the piece continue it.
      const std::string piece = text + "\n";
      const size_t inner = text.find('\n');
      const base::ByteRange continued[] = {{inner + 1, piece.size()}};
      label.appendText(piece,
                       inner == std::string::npos ? std::span<const base::ByteRange>() : continued);
      lines += static_cast<int>(std::count(piece.begin(), piece.end(), '\n'));
    }
    label.appendText(std::string(kBelow - 1, '\n'));
    while (label.wrappingLongLines()) QCoreApplication::processEvents();
    scroll.scrollToTop();
    // Drawing makes the rows in view exact: the lines' rows are counted after it.
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    scroll.qwidget()->render(&image);
    const auto rows = static_cast<int>(label.rowCount()) - kAbove - kBelow;
    EXPECT_EQ(rows > lines, c.wraps) << c.name << ": " << rows << " rows";
    const int rowHeight = label.rowHeight();
    const int lineTop = static_cast<int>(units::kInnerMargin) + kAbove * rowHeight;
    const int lineBottom = lineTop + rows * rowHeight;
    int stray = 0;
    for (int y = 0; y < std::min(kHeight, lineBottom + 10 * rowHeight); ++y) {
      if (y >= lineTop && y < lineBottom) continue;
      for (int x = 0; x < kWidth - units::kScrollBarWidth; ++x)
        stray += image.pixel(x, y) != label.qwidget()->palette().color(QPalette::Window).rgb();
    }
    EXPECT_EQ(stray, 0) << c.name << ": pixels drawn outside the line's rows";
    // Rows that do not begin a piece carry a mark in the margin; those that do carry none.
    for (int row = 0; row < std::min(rows, (kHeight - lineTop) / rowHeight); ++row) {
      int marked = 0;
      for (int y = lineTop + row * rowHeight; y < lineTop + (row + 1) * rowHeight; ++y) {
        for (int x = 0; x < static_cast<int>(units::kInnerMargin) - 1; ++x)
          marked += image.pixel(x, y) != label.qwidget()->palette().color(QPalette::Window).rgb();
      }
      const bool begins = std::count(c.begins.begin(), c.begins.end(), row) > 0;
      EXPECT_EQ(marked > 0, !begins) << c.name << ": row " << row;
    }
  }
}

// Each line is drawn as its plain twin is. Only U+000A ends a line: the other separators are
// white space drawn as a space, and a carriage return is neither drawn nor measured (the
// glyphs stand where the twin's do). Overrides and embeddings are drawn as isolates, so no
// text makes letters read backwards: the spoofs read as their bytes (the glyphs in the twin's
// order).
TEST(Log, LinesAreDrawnAsTheirPlainTwins) {
  FontWrapper fonts;
  struct Glyph {
    double x;
    quint32 index;
  };
  auto glyphsOf = [&fonts](const std::string& line) {
    LogText text;
    text.setLayout(&fonts, 1000);
    text.append(line);
    text.finishWrapping();
    while (text.makeExact(0, text.rowCount()) != 0) {
    }
    EXPECT_EQ(text.rowCount(), 1u) << line;
    std::vector<Glyph> glyphs;
    text.forEachRow(0, 1, [&](const LogText::RowView& row) {
      for (const QGlyphRun& run : fonts.glyphRuns(line, row)) {
        // Controls are drawn as blanks (Qt gives an isolate the space's glyph, taking no room).
        const quint32 space = run.rawFont().glyphIndexesForString(QStringLiteral(" ")).value(0);
        for (qsizetype i = 0; i < run.glyphIndexes().size(); ++i) {
          if (run.glyphIndexes()[i] != space)
            glyphs.push_back({run.positions()[i].x(), run.glyphIndexes()[i]});
        }
      }
    });
    std::sort(glyphs.begin(), glyphs.end(),
              [](const Glyph& a, const Glyph& b) { return a.x < b.x; });
    return glyphs;
  };
  struct Case {
    const char* name;
    std::string line;
    std::string twin;
    bool samePlaces;
  };
  const std::vector<Case> cases = {
      {"separators", "x\u2028y\u2029z\u0085w\vv\fu", "x y z w v u", true},
      {"carriage returns", "a\rb\r\rc", "abc", true},
      {"a right-to-left override", "see invoice\u202Efdp.exe now", "see invoicefdp.exe now", false},
      {"a reversed address", "\u202Emoc.elgoog//:sptth", "moc.elgoog//:sptth", false},
      {"an embedding and its end", "a\u202Bbc\u202Cd", "abcd", false},
  };
  for (const Case& c : cases) {
    const std::vector<Glyph> drawn = glyphsOf(c.line);
    const std::vector<Glyph> twin = glyphsOf(c.twin);
    ASSERT_EQ(drawn.size(), twin.size()) << c.name;
    for (size_t i = 0; i < drawn.size(); ++i) {
      EXPECT_EQ(drawn[i].index, twin[i].index) << c.name << " glyph " << i;
      if (c.samePlaces) {
        EXPECT_DOUBLE_EQ(drawn[i].x, twin[i].x) << c.name << " glyph " << i;
      }
    }
  }
}

// The characters of a line as drawn at a width, row by row, each row left to right. A
// character is told by its glyph, so only those in tell (each once in the line) are listed:
// a glyph of none of them (white space, a control, a letter joined to its neighbours) is not.
std::vector<std::u32string> visualRows(FontWrapper& fonts, const std::string& line, int width,
                                       const std::u32string& tell,
                                       std::vector<size_t>* rowEnds = nullptr) {
  LogText text;
  text.setLayout(&fonts, static_cast<float>(width));
  text.append(line);
  text.finishWrapping();
  while (text.makeExact(0, text.rowCount()) != 0) {
  }
  std::vector<std::u32string> rows;
  text.forEachRow(0, text.rowCount(), [&](const LogText::RowView& row) {
    if (rowEnds != nullptr) rowEnds->push_back(row.row.end);
    std::vector<std::pair<double, char32_t>> drawn;
    for (const QGlyphRun& run : fonts.glyphRuns(line, row)) {
      const QRawFont font = run.rawFont();
      for (qsizetype i = 0; i < run.glyphIndexes().size(); ++i) {
        for (char32_t c : tell) {
          if (font.glyphIndexesForString(QString::fromUcs4(&c, 1)).value(0) ==
              run.glyphIndexes()[i]) {
            drawn.emplace_back(run.positions()[i].x(), c);
            break;
          }
        }
      }
    }
    std::sort(drawn.begin(), drawn.end());
    std::u32string order;
    for (auto [x, c] : drawn) order += c;
    rows.push_back(order);
  });
  return rows;
}

std::u32string only(const std::u32string& s, const std::u32string& kept) {
  std::u32string out;
  for (char32_t c : s) {
    if (kept.find(c) != std::u32string::npos) out += c;
  }
  return out;
}

// Bidirectional text reads as its paragraph says, at every width. Overrides and embeddings are
// drawn as isolates, so the spoofs read as their bytes; an override, an embedding or a
// paragraph's end, wrapped onto another row, still holds there: each row at 808 reads as its
// characters do at 1300, where the line is one row (it is compared in the characters that
// occur once); digits read left to right among Hebrew and Arabic.
TEST(Log, BidiLinesReadTheSameAtEveryWidth) {
  FontWrapper fonts;
  const std::string latin = "abc dgh jkm nqr stu vwy zAB CDE GHJ KMN PQR STU VWY Z";
  const std::string greek = "αβγ δεζ ηθι κλμ νξο πρσ τυφ χψω ΓΔΘ ΛΞΠ ΣΦΨ Ω";
  const std::string cyrillic = "бвг джз клм нпт фхц чшщ ъыь эюя БГД ЖЗИ ЛПФ ЦЧШ ЩЭЮ Я";
  const std::string hebrew1 = "אבג", hebrew2 = "דהו", hebrew3 = "זחט", hebrew4 = "יכל";
  // Latin, Greek and Hebrew words taking turns, whose order depends on the direction around.
  const std::string mixed =
      "ΓΔΘ " + hebrew1 + " ΛΞΠ " + hebrew2 + " ΣΦΨ " + hebrew3 + " Ω " + hebrew4 + " бвг джз";
  struct Case {
    const char* name;
    std::string line;
    std::u32string readsAs;  // at 1300, left to right: what of it occurs once in the line
    bool wrapsAt808;
  };
  const std::vector<Case> cases = {
      {"a right-to-left override", "see invoice\u202Efdp.exe now", U"svcfdp.xw", false},
      {"a reversed address", "\u202Emoc.elgoog//:sptth", U"mc.el:sph", false},
      {"Hebrew with digits", "אבג 123 דהו 4567 זחט", U"טחז4567והד123גבא", false},
      {"Arabic with digits", "عدد 123 من 4567 قطع", U"4567123", false},
      {"an override across a row break",
       latin + " чшщ ъыь эюя БГД ЖЗИ ЛПФ ЦЧШ \u202E" + mixed + "\u202C ЩЭЮ", U"", true},
      {"an embedding across a row break",
       cyrillic + " αβγ δεζ ηθι κλμ νξο πρσ \u202B" + mixed + "\u202C", U"", true},
      {"a left-to-right override in a right-to-left line",
       "מנס עפצ קרש " + latin + " αβγ δεζ ηθι κλμ νξο πρσ \u202D" + "ΓΔΘ " + hebrew1 + " ΛΞΠ " +
           hebrew2 + " φχψ " + hebrew3 + " бвг джз клм",
       U"", true},
      {"punctuation that ends a row, in a right-to-left line",
       "מנס עפצ קרש abc, dgh; jkm: nqr! stu? vwy. zAB& CDE' GHJ* KMN@ PQR^ STU_ VWY| Zαβ~ γδε= "
       "ζηθ\" ικλ/ μνξ# οπρ$ στυ% φχψ+ ωΓΔ- ΘΛΞ` ΠΣΦ< ΨΩб> вгд\\ жзи",
       U"", true},
      {"a paragraph's end ends the override",
       latin + " \u202E" + "ΓΔΘ " + hebrew1 + " ΛΞΠ\u2029" + cyrillic + " " + hebrew2 + " ΣΦΨ", U"",
       true},
  };
  for (const Case& c : cases) {
    std::u32string tell;
    const std::u32string all = QString::fromStdString(c.line).toStdU32String();
    for (char32_t ch : all) {
      if (ch != U' ' && std::count(all.begin(), all.end(), ch) == 1) tell += ch;
    }
    const std::vector<std::u32string> wide = visualRows(fonts, c.line, 1300, tell);
    ASSERT_EQ(wide.size(), 1u) << c.name;
    if (!c.readsAs.empty()) {
      EXPECT_EQ(only(wide[0], c.readsAs), c.readsAs) << c.name;
    }
    std::vector<size_t> ends;
    const std::vector<std::u32string> narrow = visualRows(fonts, c.line, 808, tell, &ends);
    EXPECT_EQ(narrow.size() > 1, c.wrapsAt808) << c.name;
    size_t told = 0;
    for (size_t r = 0; r < narrow.size(); ++r) {
      told += narrow[r].size();
      EXPECT_EQ(narrow[r], only(wide[0], narrow[r])) << c.name << ": row " << r;
    }
    // Nearly every character is told apart, so the rows are compared in most of them.
    EXPECT_EQ(told, wide[0].size()) << c.name;
    if (c.readsAs.empty()) {
      EXPECT_GE(wide[0].size() * 10, tell.size() * 9) << c.name;
    }
  }
}

}  // namespace
}  // namespace toolkit
