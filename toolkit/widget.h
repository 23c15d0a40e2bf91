#pragma once

// What the toolkit's widgets share: each one stands for one Qt widget, which it makes when it
// is first needed (so that a widget's own logic can be used before there is a display) and
// which goes with its parent or with it, whichever goes first.

#include <QPointer>

#include "toolkit/geometry.h"

class QWidget;

namespace toolkit {

class Widget {
 public:
  Widget() = default;
  virtual ~Widget();
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;

  // The Qt widget, made on the first call (on the UI thread, once the application has opened
  // the display, or on Qt's offscreen platform in tests).
  QWidget* qwidget();
  // The smallest size the widget may have, in device-independent units.
  virtual Size minSize() = 0;

 protected:
  virtual QWidget* makeWidget() = 0;
  bool made() const { return !widget_.isNull(); }

 private:
  QPointer<QWidget> widget_;
};

}  // namespace toolkit
