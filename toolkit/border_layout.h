#pragma once

// A container with a border layout: one widget along the bottom edge at its minimum height,
// one filling the centre above it, the theme's margin between the two. When the bottom widget
// is an entry and the centre a scroll view, the entry's scrolling keys scroll the view.

#include "toolkit/widget.h"

namespace toolkit {

struct BorderRects {
  Rect centre;
  Rect bottom;
};

// The places of the two widgets in area.
BorderRects borderRects(const Rect& area, float bottomHeight, float gap);
// The container's minimum size for its widgets' minimum sizes.
Size borderMinSize(const Size& centre, const Size& bottom, float gap);

class BorderLayout : public Widget {
 public:
  BorderLayout(Widget* bottom, Widget* centre);

  Size minSize() override;

 protected:
  QWidget* makeWidget() override;

 private:
  class Box;
  Widget* bottom_;
  Widget* centre_;
};

}  // namespace toolkit
