#pragma once

// The widgets' common interface: a minimum size, a place given by the layout, drawing, and
// the keyboard focus for the widgets that take it. Geometry is in pixels.

#include <functional>
#include <utility>

#include "toolkit/geometry.h"
#include "toolkit/theme.h"

struct ImDrawList;
struct ImFont;

namespace toolkit {

// Where a frame is drawn: the renderer's list of shapes and the text font.
struct Canvas {
  ImDrawList* drawList = nullptr;
  ImFont* font = nullptr;
  float fontSize = 0;
  Rect clip;          // nothing is visible outside it
  double shiftY = 0;  // how far a scroll view has moved its content up
};

class Widget {
 public:
  virtual ~Widget() = default;

  virtual Size minSize(const Theme& theme) = 0;
  virtual void layout(const Rect& rect, const Theme& theme) {
    rect_ = rect;
    theme_ = theme;
  }
  virtual void draw(Canvas& canvas) = 0;
  virtual void forEachChild(const std::function<void(Widget&)>&) {}

  virtual bool focusable() const { return false; }
  virtual bool hasFocus() const { return false; }
  virtual void focus() {}
  // The focus has been asked for but takes effect only in a coming frame.
  virtual bool focusPending() const { return false; }
  // A submit key (Return or the keypad's Enter) pressed or repeated while the widget has the
  // focus.
  virtual void submitKey() {}

  const Rect& rect() const { return rect_; }
  const Theme& theme() const { return theme_; }

  // The window that shows the widget asks to be told when the widget needs a new frame.
  void setInvalidator(std::function<void()> invalidator) { invalidator_ = std::move(invalidator); }

 protected:
  void invalidate() {
    if (invalidator_) invalidator_();
  }

  Rect rect_;
  Theme theme_;

 private:
  std::function<void()> invalidator_;
};

}  // namespace toolkit
