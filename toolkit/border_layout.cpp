/*
 * Splits a rectangle between a bottom widget at its minimum height and a centre widget that takes
 * the rest. Either may be null, and the margin is counted only when both are there. minSize() and
 * Box::resizeEvent() each apply that rule, so a change to one must be made in the other, or the
 * space asked for and the space used differ.
 */
#include "toolkit/border_layout.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

#include "toolkit/entry.h"
#include "toolkit/scroll_view.h"
#include "toolkit/theme.h"

namespace toolkit {

// Works upwards from the bottom edge. With a height of 50 from y 0, a bottom of 20 and a gap of 4,
// the bottom starts at 30 and the centre is 26 high. With a height of 22 the centre would be -2
// and is held at 0, while the bottom keeps its 20.
BorderRects borderRects(const Rect& area, float bottomHeight, float gap) {
  float bottomTop = area.bottom() - bottomHeight;
  float centreHeight = std::max(0.0f, bottomTop - gap - area.y);
  return {Rect{area.x, area.y, area.width, centreHeight},
          Rect{area.x, bottomTop, area.width, bottomHeight}};
}

Size borderMinSize(const Size& centre, const Size& bottom, float gap) {
  return {std::max(centre.width, bottom.width), centre.height + gap + bottom.height};
}

namespace {

// Position and size are each rounded to the nearest whole pixel on their own, halves away from
// zero: 10.5 becomes 11.
QRect toQRect(const Rect& r) {
  return QRect(static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
               static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height)));
}

}  // namespace

// The Qt widget behind the layout. It reads the owner's pointers at each resize, so the
// BorderLayout must outlive any resize of its box.
class BorderLayout::Box : public QWidget {
 public:
  explicit Box(BorderLayout& owner) : owner_(owner) { setFocusPolicy(Qt::NoFocus); }

 protected:
  void resizeEvent(QResizeEvent*) override {
    // A window smaller than the minimum keeps the content at its minimum, cut off at the edge.
    Size min = owner_.minSize();
    Rect area{0, 0, std::max(static_cast<float>(width()), min.width),
              std::max(static_cast<float>(height()), min.height)};
    float bottomHeight = owner_.bottom_ != nullptr ? owner_.bottom_->minSize().height : 0;
    float gap = (owner_.centre_ != nullptr && owner_.bottom_ != nullptr) ? units::kMargin : 0;
    BorderRects r = borderRects(area, bottomHeight, gap);
    if (owner_.centre_ != nullptr) owner_.centre_->qwidget()->setGeometry(toQRect(r.centre));
    if (owner_.bottom_ != nullptr) owner_.bottom_->qwidget()->setGeometry(toQRect(r.bottom));
  }

 private:
  BorderLayout& owner_;
};

// A null or a widget of another type makes its cast null, and then no keys are linked. The handler
// keeps a bare pointer to the view, which must stay alive as long as the entry can call it, and it
// replaces any scroll-key handler set before.
BorderLayout::BorderLayout(Widget* bottom, Widget* centre) : bottom_(bottom), centre_(centre) {
  auto* entry = dynamic_cast<Entry*>(bottom_);
  auto* view = dynamic_cast<ScrollView*>(centre_);
  if (entry != nullptr && view != nullptr) {
    entry->setOnScrollKey([view](ScrollKey key) {
      switch (key) {
        case ScrollKey::PageUp:
          view->scrollPages(-1);
          break;
        case ScrollKey::PageDown:
          view->scrollPages(1);
          break;
        case ScrollKey::Top:
          view->scrollToTop();
          break;
        case ScrollKey::End:
          view->scrollToEnd();
          break;
      }
    });
  }
}

Size BorderLayout::minSize() {
  Size centre = centre_ != nullptr ? centre_->minSize() : Size{};
  Size bottom = bottom_ != nullptr ? bottom_->minSize() : Size{};
  float gap = (centre_ != nullptr && bottom_ != nullptr) ? units::kMargin : 0;
  return borderMinSize(centre, bottom, gap);
}

QWidget* BorderLayout::makeWidget() {
  auto* box = new Box(*this);
  // As children of the box the widgets are placed in its coordinates, which is why the area in
  // resizeEvent() starts at 0, 0.
  if (centre_ != nullptr) centre_->qwidget()->setParent(box);
  if (bottom_ != nullptr) bottom_->qwidget()->setParent(box);
  return box;
}

}  // namespace toolkit
