#pragma once

// The unread rule of the log (unread_rule.h) as the log's window is left and activated again.

#include <QObject>
#include <QTimer>

#include "toolkit/unread_rule.h"

class QWidget;

namespace toolkit {

class Label;

class LogUnread : public QObject {
 public:
  // Watches view, the label's widget, which owns it: a widget is told of its window's
  // activation.
  LogUnread(Label& label, QWidget* view);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void show();

  Label& label_;
  QWidget* view_;
  UnreadRule rule_;
  QTimer timer_;
};

}  // namespace toolkit
