#pragma once

// A container with a border layout: one widget along the bottom edge at its minimum height,
// one filling the centre above it, the theme's margin between the two.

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
  BorderLayout(Widget* bottom, Widget* centre) : bottom_(bottom), centre_(centre) {}

  Size minSize(const Theme& theme) override;
  void layout(const Rect& rect, const Theme& theme) override;
  void draw(Canvas& canvas) override;
  void forEachChild(const std::function<void(Widget&)>& visit) override;

 private:
  Widget* bottom_;
  Widget* centre_;
};

}  // namespace toolkit
