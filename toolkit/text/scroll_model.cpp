/*
 * Holds negative sizes at zero and stores both before clamping, because scrollTo takes its upper
 * limit from them.
 */
#include "toolkit/text/scroll_model.h"

#include <algorithm>

namespace toolkit {

void ScrollModel::setExtent(double contentHeight, double viewHeight) {
  content_ = std::max(0.0, contentHeight);
  view_ = std::max(0.0, viewHeight);
  scrollTo(offset_);
}

void ScrollModel::scrollTo(double offset) { offset_ = std::clamp(offset, 0.0, maxOffset()); }

}  // namespace toolkit
