#pragma once

// Where a vertical scroll view stands over its content: the offset from the top, kept between
// the top and the end (content height less view height), and the scroll bar's thumb. Offsets
// are doubles, since a long log is taller than a float counts pixels exactly.

namespace toolkit {

struct ThumbSpan {
  double top = 0;  // from the top of the track
  double length = 0;
};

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

  // The thumb on a track trackLength long: as long as the visible share of the content,
  // at least minLength, and placed as far down as the offset is towards the end.
  ThumbSpan thumb(double trackLength, double minLength) const;
  // The offset that puts the thumb's top at thumbTop on that track (dragging the thumb).
  double offsetForThumbTop(double thumbTop, double trackLength, double minLength) const;

 private:
  double offset_ = 0;
  double content_ = 0;
  double view_ = 0;
};

}  // namespace toolkit
