#pragma once

// A scroll container that scrolls a label vertically only. The label is as wide as the view
// and at least as tall; a scroll bar is drawn over the label's right edge only while the label
// is taller than the view. The wheel, the bar and the scrolling keys move the view between the
// top and the end.

#include <memory>

#include "toolkit/text/scroll_model.h"
#include "toolkit/widget.h"

namespace toolkit {

class Label;

class ScrollView : public Widget {
 public:
  explicit ScrollView(Label* content);
  ~ScrollView() override;

  // In device-independent units.
  void setMinSize(Size units) { minUnits_ = units; }
  // Moves the view so that the end of the content sits at its bottom, at once.
  void scrollToEnd();
  void scrollToTop() { scrollTo(0); }
  // By one view's height less a row, down (pages > 0) or up.
  void scrollPages(int pages);
  void scrollTo(double offset);
  double offset();
  double maxOffset();
  // The size of the view in units: its widget's, once shown; set by hand where there is no
  // display (the log's model alone, in tests and benchmarks).
  void setViewSize(Size size);

  Size minSize() override { return minUnits_; }

 protected:
  QWidget* makeWidget() override;

 private:
  class View;
  friend class View;
  void settle();  // makes the rows in view exact and shows the offset
  void showOffset();

  Label* content_;
  Size minUnits_;
  ScrollModel model_;
  Size view_;
  bool atEnd_ = true;  // the view follows the end until the user scrolls away from it
};

}  // namespace toolkit
