#include "toolkit/label.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace toolkit {

Label::Label(std::string text) { text_.setText(std::move(text)); }

void Label::setText(std::string text) {
  text_.setText(std::move(text));
  invalidate();
}

void Label::appendText(std::string_view piece) {
  text_.append(piece);
  invalidate();
}

void Label::setWrapping(bool on) {
  wrapping_ = on;
  if (theme_.measure != nullptr) text_.setLayout(theme_.measure, wrapWidth());
  invalidate();
}

float Label::wrapWidth() const {
  if (!wrapping_) return std::numeric_limits<float>::infinity();
  return rect_.width - 2 * theme_.innerMargin();
}

Size Label::minSize(const Theme& theme) {
  float rows = static_cast<float>(std::max<size_t>(text_.rowCount(), 1));
  return {theme.px(16), rows * theme.rowHeight() + 2 * theme.innerMargin()};
}

void Label::layout(const Rect& rect, const Theme& theme) {
  Widget::layout(rect, theme);
  if (theme.measure != nullptr) text_.setLayout(theme.measure, wrapWidth());
}

void Label::draw(Canvas& canvas) {
  if (!text_.wrapped() || canvas.drawList == nullptr) return;
  // Rows are all one height, so the visible ones are found by division, not by a search.
  double rowHeight = theme_.rowHeight();
  double top = rect_.y + theme_.innerMargin() - canvas.shiftY;
  double first = std::floor((canvas.clip.y - top) / rowHeight);
  double last = std::ceil((canvas.clip.bottom() - top) / rowHeight);
  size_t begin = first < 0 ? 0 : static_cast<size_t>(first);
  size_t end = last < 0 ? 0 : std::min(text_.rowCount(), static_cast<size_t>(last));
  float x = rect_.x + theme_.innerMargin();
  const char* base = text_.text().data();
  for (size_t i = begin; i < end; ++i) {
    const Row& row = text_.row(i);
    if (row.begin == row.end) continue;
    auto y = static_cast<float>(top + static_cast<double>(i) * rowHeight);
    canvas.drawList->AddText(canvas.font, canvas.fontSize, ImVec2(x, y), colours::kForeground,
                             base + row.begin, base + row.end);
  }
}

}  // namespace toolkit
