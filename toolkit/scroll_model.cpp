/*
 * Keeps a scroll offset inside its content and converts between that offset and the thumb's place
 * on a track, offsetForThumbTop undoing thumb wherever the thumb has room to travel.
 */
#include "toolkit/scroll_model.h"

#include <algorithm>

namespace toolkit {

void ScrollModel::setExtent(double contentHeight, double viewHeight) {
  content_ = std::max(0.0, contentHeight);
  view_ = std::max(0.0, viewHeight);
  scrollTo(offset_);
}

void ScrollModel::scrollTo(double offset) { offset_ = std::clamp(offset, 0.0, maxOffset()); }

ThumbSpan ScrollModel::thumb(double trackLength, double minLength) const {
  if (!overflows() || trackLength <= 0) return {0, trackLength};
  double length =
      std::clamp(trackLength * view_ / content_, std::min(minLength, trackLength), trackLength);
  double travel = trackLength - length;
  // overflows() held above, so maxOffset() is positive here. Content 1000, view 200, track 100 and
  // offset 400 give length 20 and top 80 * 400 / 800 = 40.
  return {travel * offset_ / maxOffset(), length};
}

double ScrollModel::offsetForThumbTop(double thumbTop, double trackLength, double minLength) const {
  double travel = trackLength - thumb(trackLength, minLength).length;
  if (travel <= 0) return 0;
  return std::clamp(thumbTop / travel, 0.0, 1.0) * maxOffset();
}

}  // namespace toolkit
