#include "toolkit/scroll_view.h"

#include <imgui.h>

#include <algorithm>

namespace toolkit {

Size ScrollView::minSize(const Theme& theme) {
  return {theme.px(minUnits_.width), theme.px(minUnits_.height)};
}

void ScrollView::layout(const Rect& rect, const Theme& theme) {
  Widget::layout(rect, theme);
  layoutContent();
}

void ScrollView::layoutContent() {
  // The content's height follows from its width, so it is given the width first.
  content_->layout({rect_.x, rect_.y, rect_.width, rect_.height}, theme_);
  float contentHeight = content_->minSize(theme_).height;
  content_->layout({rect_.x, rect_.y, rect_.width, std::max(contentHeight, rect_.height)}, theme_);
  model_.setExtent(contentHeight, rect_.height);
}

void ScrollView::scrollToEnd() {
  layoutContent();
  model_.scrollToEnd();
  invalidate();
}

void ScrollView::scrollTo(double offset) {
  model_.scrollTo(offset);
  invalidate();
}

void ScrollView::draw(Canvas& canvas) {
  // The content may have grown since the last layout.
  layoutContent();
  float barWidth = theme_.px(units::kScrollBarWidth);
  Rect track{rect_.right() - barWidth, rect_.y, barWidth, rect_.height};
  if (canvas.drawList != nullptr) handleInput(track);

  Canvas inner = canvas;
  inner.clip = rect_;
  inner.shiftY = canvas.shiftY + model_.offset();
  if (canvas.drawList != nullptr) {
    canvas.drawList->PushClipRect(ImVec2(rect_.x, rect_.y), ImVec2(rect_.right(), rect_.bottom()),
                                  true);
  }
  content_->draw(inner);
  if (canvas.drawList != nullptr) {
    if (model_.overflows()) {
      ThumbSpan thumb = model_.thumb(track.height, theme_.px(units::kMinScrollBarThumb));
      auto top = static_cast<float>(track.y + thumb.top);
      auto bottom = static_cast<float>(track.y + thumb.top + thumb.length);
      float inset = theme_.px(2);
      canvas.drawList->AddRectFilled(
          ImVec2(track.x + inset, top), ImVec2(track.right() - inset, bottom),
          dragging_ ? colours::kScrollBarActive : colours::kScrollBar, barWidth / 2);
    }
    canvas.drawList->PopClipRect();
  }
}

void ScrollView::handleInput(const Rect& track) {
  const ImGuiIO& io = ImGui::GetIO();
  bool hovered = rect_.contains(io.MousePos.x, io.MousePos.y);
  if (hovered && io.MouseWheel != 0) {
    // Three rows a notch of the wheel.
    model_.scrollBy(-io.MouseWheel * 3 * theme_.rowHeight());
  }
  if (!model_.overflows()) {
    dragging_ = false;
    return;
  }
  double minThumb = theme_.px(units::kMinScrollBarThumb);
  ThumbSpan thumb = model_.thumb(track.height, minThumb);
  if (io.MouseClicked[0] && track.contains(io.MousePos.x, io.MousePos.y)) {
    double y = io.MousePos.y - track.y;
    if (y >= thumb.top && y < thumb.top + thumb.length) {
      dragGrab_ = y - thumb.top;
    } else {
      // A click on the track beside the thumb puts the thumb's middle there.
      dragGrab_ = thumb.length / 2;
      model_.scrollTo(model_.offsetForThumbTop(y - dragGrab_, track.height, minThumb));
    }
    dragging_ = true;
  }
  if (dragging_) {
    if (!io.MouseDown[0]) {
      dragging_ = false;
    } else {
      double y = io.MousePos.y - track.y;
      model_.scrollTo(model_.offsetForThumbTop(y - dragGrab_, track.height, minThumb));
    }
  }
}

}  // namespace toolkit
