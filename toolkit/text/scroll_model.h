#pragma once

// Where a vertical scroll view stands over its content: the offset from the top, kept between
// the top and the end (content height less view height). Offsets are doubles, since a long log
// is taller than a float counts pixels exactly.

namespace toolkit {

class ScrollModel {
 public:
  // New sizes keep the offset, clamped to the new range.
  void setExtent(double contentHeight, double viewHeight);

  double offset() const { return offset_; }
  double contentHeight() const { return content_; }
  double viewHeight() const { return view_; }
  double maxOffset() const { return content_ > view_ ? content_ - view_ : 0; }
  bool overflows() const { return content_ > view_; }

  void scrollTo(double offset);
  void scrollBy(double delta) { scrollTo(offset_ + delta); }
  void scrollToEnd() { offset_ = maxOffset(); }

 private:
  double offset_ = 0;
  double content_ = 0;
  double view_ = 0;
};

}  // namespace toolkit
