#pragma once

// A scroll container that scrolls its content vertically only. The content is as wide as
// the view and at least as tall; a scroll bar is drawn over the content's right edge only
// while the content is taller than the view. The wheel and the bar move the view between
// the top and the end.

#include "toolkit/scroll_model.h"
#include "toolkit/widget.h"

namespace toolkit {

class ScrollView : public Widget {
 public:
  explicit ScrollView(Widget* content) : content_(content) {}

  // In device-independent units.
  void setMinSize(Size units) { minUnits_ = units; }
  // Moves the view so that the end of the content sits at its bottom, at once.
  void scrollToEnd();
  double offset() const { return model_.offset(); }
  void scrollTo(double offset);

  Size minSize(const Theme& theme) override;
  void layout(const Rect& rect, const Theme& theme) override;
  void draw(Canvas& canvas) override;
  void forEachChild(const std::function<void(Widget&)>& visit) override { visit(*content_); }

 private:
  void layoutContent();
  void handleInput(const Rect& track);

  Widget* content_;
  Size minUnits_;
  ScrollModel model_;
  bool dragging_ = false;
  double dragGrab_ = 0;  // where on the thumb the drag started
};

}  // namespace toolkit
