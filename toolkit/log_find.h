#pragma once

// Find in the log: Ctrl+F opens a field over the top right of the log, which takes the focus
// while it is open (Tab gives it back and leaves the field open; Esc closes it, gives the
// focus back and scrolls to the end). Matches are found as the needle is typed, in slices on
// the UI thread (log_search.h), the current one first nearest the end; Enter or F3 goes to the
// match before it, Shift+Enter or Shift+F3 to the one after, both wrapping round. The field
// shows "N of M", counted from the start, once both are known. Every match in view is
// highlighted, the current one more strongly.

#include <QObject>
#include <QPointer>
#include <optional>
#include <string>

#include "toolkit/text/log_search.h"

class QFrame;
class QLabel;
class QLineEdit;
class QWidget;

namespace toolkit {

class Label;
class ScrollView;

class LogFind : public QObject {
 public:
  // Over view, the scroll view's widget, which owns it.
  LogFind(ScrollView& scroll, Label& label, QWidget* view);
  // The label, which outlives its scroll view, calls it no more.
  ~LogFind() override;

  void open();
  void close();
  // Gives the focus back to where it was when the field opened, and leaves it open.
  void giveFocusBack();
  // To the match before the current one (towards the start) or after it.
  void step(bool towardsStart);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Field;
  void needleChanged();
  void runLater();
  void runSlice();
  void showState();
  void placeBox();
  // Scrolls the view, if need be, so that the current match shows.
  void reveal();

  ScrollView& scroll_;
  Label& label_;
  QWidget* view_;
  QFrame* box_;
  Field* field_;
  QLabel* count_;
  QPointer<QWidget> back_;  // what had the focus before the field took it
  LogSearch search_;
  bool queued_ = false;
  std::optional<TextSpan> shown_;  // the current match as last shown
};

}  // namespace toolkit
