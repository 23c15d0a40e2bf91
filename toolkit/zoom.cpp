/*
 * Turns key presses and wheel turns held with Ctrl into a text size for the entry and the log.
 * TextZoom filters the whole application's events and passes each zoom request to ZoomSteps, which
 * holds the size and the part of a notch still unspent. Only when ZoomSteps reports a changed size
 * does apply() set it on both widgets and put the log's scroll position back.
 */
#include "toolkit/zoom.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWheelEvent>
#include <algorithm>

#include "toolkit/entry.h"
#include "toolkit/fonts/fonts.h"
#include "toolkit/label.h"
#include "toolkit/scroll_view.h"

namespace toolkit {

namespace {
constexpr int kNotch = 120;  // eighths of a degree
}  // namespace

ZoomSteps::ZoomSteps() : size_(units::kTextSize) {}

bool ZoomSteps::step(int steps) {
  const float before = size_;
  // At a bound the clamp leaves the size as it was: a step up from 48 gives 49, is cut back to 48
  // and returns false.
  size_ = std::clamp(size_ + static_cast<float>(steps), kSmallest, kLargest);
  return size_ != before;
}

bool ZoomSteps::reset() {
  eighths_ = 0;
  const float before = size_;
  size_ = units::kTextSize;
  return size_ != before;
}

bool ZoomSteps::wheel(int eighths) {
  // A turn the other way starts a notch afresh.
  if ((eighths > 0 && eighths_ < 0) || (eighths < 0 && eighths_ > 0)) eighths_ = 0;
  eighths_ += eighths;
  // Division truncates toward zero, so both directions work alike: 150 eighths give one notch and
  // leave 30, and -150 give -1 and leave -30.
  const int notches = eighths_ / kNotch;
  eighths_ -= notches * kNotch;
  return notches != 0 && step(notches);
}

ZoomKey zoomKeyOf(int key, Qt::KeyboardModifiers modifiers) {
  if ((modifiers & Qt::ControlModifier) == 0 || (modifiers & (Qt::AltModifier | Qt::MetaModifier)))
    return ZoomKey::None;
  switch (key) {
    case Qt::Key_Equal:
    case Qt::Key_Plus:
      return ZoomKey::In;
    case Qt::Key_Minus:
      return ZoomKey::Out;
    case Qt::Key_0:
      return ZoomKey::Normal;
    default:
      return ZoomKey::None;
  }
}

TextZoom::TextZoom(Entry& entry, Label& log, ScrollView& view)
    : entry_(entry), log_(log), view_(view) {
  QCoreApplication::instance()->installEventFilter(this);
}

TextZoom::~TextZoom() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool TextZoom::eventFilter(QObject* watched, QEvent* event) {
  // Only what goes to widgets: the window system's copy of an event reaches the window first.
  if (!watched->isWidgetType()) return false;
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    bool changed = false;
    switch (zoomKeyOf(key->key(), key->modifiers())) {
      case ZoomKey::None:
        return false;
      case ZoomKey::In:
        changed = steps_.step(1);
        break;
      case ZoomKey::Out:
        changed = steps_.step(-1);
        break;
      case ZoomKey::Normal:
        changed = steps_.reset();
        break;
    }
    // A zoom key is consumed even when the size stays the same, so at a bound it still does not
    // reach the widget.
    if (changed) apply();
    return true;
  }
  if (event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    if ((wheel->modifiers() & Qt::ControlModifier) == 0) return false;
    if (steps_.wheel(wheel->angleDelta().y())) apply();
    return true;
  }
  return false;
}

void TextZoom::apply() {
  // These three are read before the size changes, because the new row height moves every row.
  const double before = log_.rowHeight();
  const bool atEnd = view_.offset() >= view_.maxOffset();
  const double top = view_.offset();
  entry_.setTextSize(steps_.size());
  log_.setTextSize(steps_.size());
  if (atEnd) {
    view_.scrollToEnd();
  } else {
    // Scales the offset with the rows: at 200 with rows of 20, a new height of 24 gives 240, still
    // the tenth row.
    view_.scrollTo(top * log_.rowHeight() / before);
  }
  log_.refresh();
}

}  // namespace toolkit
