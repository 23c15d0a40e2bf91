#pragma once

// The links of the log under the pointer: over one, the cursor is a hand, the link is
// underlined and its tooltip shows what it opens (link_url.h); Ctrl with a click of the left
// button opens it with the desktop's handler. A plain click does nothing, so that clicking to
// focus the window is safe, and the log stays unselectable.

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <optional>

#include "toolkit/text/find.h"

class QWidget;

namespace toolkit {

class Label;

class LogLinks : public QObject {
 public:
  // Watches view, the label's widget, which owns it.
  LogLinks(Label& label, QWidget* view);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::optional<TextSpan> linkUnder(QPointF at);
  void hover(std::optional<TextSpan> link, QPoint global);

  Label& label_;
  QWidget* view_;
  std::optional<TextSpan> hovered_;
  // Where the pointer last stood over the view, from its own events: a paint reads it instead
  // of asking the X server where the pointer is.
  std::optional<QPointF> pointer_;
  QPoint pointerGlobal_;
};

}  // namespace toolkit
