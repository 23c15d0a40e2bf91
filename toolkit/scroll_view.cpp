#include "toolkit/scroll_view.h"

#include <QColor>
#include <QEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <optional>

#include "toolkit/label.h"
#include "toolkit/log_find.h"
#include "toolkit/palette.h"
#include "toolkit/theme.h"

namespace toolkit {

namespace {

// The bar counts in ints: a taller log is mapped onto this many steps.
constexpr double kMaxBarSteps = 1e9;

QString cssColour(uint32_t argb) { return QColor::fromRgba(argb).name(QColor::HexRgb); }

}  // namespace

class ScrollView::View : public QWidget {
 public:
  explicit View(ScrollView& owner) : owner_(owner), bar_(new QScrollBar(Qt::Vertical, this)) {
    setFocusPolicy(Qt::NoFocus);
    bar_->setFocusPolicy(Qt::NoFocus);
    bar_->hide();
    styleBar();
    QObject::connect(bar_, &QScrollBar::valueChanged, this, [this](int value) {
      if (!settingBar_) owner_.scrollTo(value / scale_);
    });
  }

  QWidget* content = nullptr;

  // Shows the model on the bar.
  void showBar(const ScrollModel& model, double rowHeight) {
    bool overflows = model.overflows();
    if (overflows) {
      // A maxOffset() of 4e9 gives a scale of 0.25, and the bar value 500000000 then maps back to
      // the offset 2e9.
      scale_ = model.maxOffset() > kMaxBarSteps ? kMaxBarSteps / model.maxOffset() : 1;
      // setRange and setValue can emit valueChanged; the flag keeps the rounded bar value from
      // overwriting the model's offset.
      settingBar_ = true;
      bar_->setRange(0, static_cast<int>(std::lround(model.maxOffset() * scale_)));
      bar_->setPageStep(std::max(1, static_cast<int>(std::lround(model.viewHeight() * scale_))));
      bar_->setSingleStep(std::max(1, static_cast<int>(std::lround(rowHeight * scale_))));
      bar_->setValue(static_cast<int>(std::lround(model.offset() * scale_)));
      settingBar_ = false;
    }
    if (overflows != bar_->isVisible()) bar_->setVisible(overflows);
    if (overflows) bar_->raise();
  }

 protected:
  void changeEvent(QEvent* event) override {
    // A new colour scheme comes as a new application palette; the bar's sheet follows it.
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)
      styleBar();
    QWidget::changeEvent(event);
  }
  void resizeEvent(QResizeEvent*) override {
    if (content != nullptr) content->setGeometry(0, 0, width(), height());
    bar_->setGeometry(width() - units::kScrollBarWidth, 0, units::kScrollBarWidth, height());
    owner_.setViewSize({static_cast<float>(width()), static_cast<float>(height())});
  }
  void wheelEvent(QWheelEvent* event) override {
    double delta = event->pixelDelta().y();
    if (delta == 0)
      delta = event->angleDelta().y() / 120.0 * units::kWheelRows * owner_.content_->rowHeight();
    owner_.scrollTo(owner_.model_.offset() - delta);
    event->accept();
  }

 private:
  void styleBar() {
    const SchemeColours& c = currentColours();
    const QString sheet =
        QStringLiteral(
            "QScrollBar:vertical { background: transparent; width: %1px; margin: 0; border: none; }"
            "QScrollBar::handle:vertical { background: %4; min-height: %2px;"
            " border-radius: %3px; margin: 2px; }"
            "QScrollBar::handle:vertical:pressed { background: %5; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(units::kScrollBarWidth)
            .arg(units::kMinScrollBarThumb)
            .arg(units::kScrollBarWidth / 2 - 2)
            .arg(cssColour(c.scrollThumb), cssColour(c.scrollThumbPressed));
    if (sheet != bar_->styleSheet()) bar_->setStyleSheet(sheet);
  }

  ScrollView& owner_;
  QScrollBar* bar_;
  double scale_ = 1;
  bool settingBar_ = false;
};

ScrollView::ScrollView(Label* content) : content_(content) {
  content_->setBeforePaint([this] { settle(); });
}

// The callback captures this, so it must go before the view does; the label has to outlive this
// object.
ScrollView::~ScrollView() { content_->setBeforePaint(nullptr); }

QWidget* ScrollView::makeWidget() {
  auto* view = new View(*this);
  view->content = content_->qwidget();
  view->content->setParent(view);
  view->content->setGeometry(0, 0, view->width(), view->height());
  new LogFind(*this, *content_, view);  // Ctrl+F; the view owns it
  return view;
}

void ScrollView::setViewSize(Size size) {
  // At a new width the view stays on the line it showed (or at the end, if it was there).
  std::optional<Label::Anchor> anchor;
  if (size.width != view_.width && view_.width > 0 && !atEnd_)
    anchor = content_->anchorAt(model_.offset());
  view_ = size;
  content_->setWidth(view_.width);
  model_.setExtent(content_->contentHeight(), view_.height);
  if (anchor) {
    model_.scrollTo(content_->offsetOf(*anchor));
    model_.setExtent(content_->contentHeight(), view_.height);
  } else if (atEnd_) {
    model_.scrollToEnd();
  }
  atEnd_ = model_.offset() >= model_.maxOffset();
  showOffset();
}

void ScrollView::scrollToEnd() {
  // Width comes first, since the label's height may change with it.
  content_->setWidth(view_.width);
  model_.setExtent(content_->contentHeight(), view_.height);
  model_.scrollToEnd();
  atEnd_ = true;
  showOffset();
}

void ScrollView::scrollTo(double offset) {
  content_->setWidth(view_.width);
  model_.setExtent(content_->contentHeight(), view_.height);
  model_.scrollTo(offset);
  atEnd_ = model_.offset() >= model_.maxOffset();
  showOffset();
}

void ScrollView::scrollPages(int pages) {
  // At least one row, so a low view still moves: height 30 with rows of 20 gives 20, not 10.
  double page = std::max<double>(content_->rowHeight(), view_.height - content_->rowHeight());
  scrollTo(offset() + pages * page);
}

double ScrollView::offset() { return model_.offset(); }

double ScrollView::maxOffset() {
  // The label may have grown since the last scroll, so its height is read afresh; this can also
  // clamp the offset.
  model_.setExtent(content_->contentHeight(), view_.height);
  return model_.maxOffset();
}

void ScrollView::settle() {
  // Long lines wrapped in slices change the height between frames.
  model_.setExtent(content_->contentHeight(), model_.viewHeight());
  if (atEnd_) model_.scrollToEnd();
  // Lines that come into view get their exact rows, which may move what follows them; a view
  // that follows the end stays at it, and any other keeps what it showed in place (the lines
  // that came in above it move the offset by what they gained). A few rounds settle it: each
  // makes more lines exact.
  for (int round = 0; round < 4; ++round) {
    double above = 0;
    const double offset = model_.offset();
    if (content_->settleView(offset, model_.viewHeight(), &above) == 0 && above == 0) break;
    model_.setExtent(content_->contentHeight(), model_.viewHeight());
    if (atEnd_) {
      model_.scrollToEnd();
    } else {
      model_.scrollTo(offset + above);
    }
  }
  content_->setViewOffset(model_.offset());
  // The bar is brought up to date once a frame, not on every append.
  if (made()) static_cast<View*>(qwidget())->showBar(model_, content_->rowHeight());
}

void ScrollView::showOffset() { content_->setViewOffset(model_.offset()); }

}  // namespace toolkit
