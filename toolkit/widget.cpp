/*
 * Makes the Qt widget on demand, and again if Qt deleted it.
 */
#include "toolkit/widget.h"

#include <QWidget>

namespace toolkit {

Widget::~Widget() { delete widget_.data(); }

QWidget* Widget::qwidget() {
  if (widget_.isNull()) widget_ = makeWidget();
  return widget_.data();
}

}  // namespace toolkit
