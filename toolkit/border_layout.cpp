#include "toolkit/border_layout.h"

#include <algorithm>

namespace toolkit {

BorderRects borderRects(const Rect& area, float bottomHeight, float gap) {
  float bottomTop = area.bottom() - bottomHeight;
  float centreHeight = std::max(0.0f, bottomTop - gap - area.y);
  return {Rect{area.x, area.y, area.width, centreHeight},
          Rect{area.x, bottomTop, area.width, bottomHeight}};
}

Size borderMinSize(const Size& centre, const Size& bottom, float gap) {
  return {std::max(centre.width, bottom.width), centre.height + gap + bottom.height};
}

Size BorderLayout::minSize(const Theme& theme) {
  Size centre = centre_ != nullptr ? centre_->minSize(theme) : Size{};
  Size bottom = bottom_ != nullptr ? bottom_->minSize(theme) : Size{};
  float gap = (centre_ != nullptr && bottom_ != nullptr) ? theme.margin() : 0;
  return borderMinSize(centre, bottom, gap);
}

void BorderLayout::layout(const Rect& rect, const Theme& theme) {
  Widget::layout(rect, theme);
  float bottomHeight = bottom_ != nullptr ? bottom_->minSize(theme).height : 0;
  float gap = (centre_ != nullptr && bottom_ != nullptr) ? theme.margin() : 0;
  BorderRects r = borderRects(rect, bottomHeight, gap);
  if (centre_ != nullptr) centre_->layout(r.centre, theme);
  if (bottom_ != nullptr) bottom_->layout(r.bottom, theme);
}

void BorderLayout::draw(Canvas& canvas) {
  if (centre_ != nullptr) centre_->draw(canvas);
  if (bottom_ != nullptr) bottom_->draw(canvas);
}

void BorderLayout::forEachChild(const std::function<void(Widget&)>& visit) {
  if (centre_ != nullptr) visit(*centre_);
  if (bottom_ != nullptr) visit(*bottom_);
}

}  // namespace toolkit
