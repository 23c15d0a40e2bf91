/*
 * Passes window activation changes to rule_ with the log's length in bytes; show then draws the
 * resulting mark and arms timer_, whose tick leads back to show.
 */
#include "toolkit/log_unread.h"

#include <QEvent>
#include <QWidget>
#include <algorithm>

#include "toolkit/label.h"

namespace toolkit {

LogUnread::LogUnread(Label& label, QWidget* view) : QObject(view), label_(label), view_(view) {
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    rule_.tick(UnreadRule::Clock::now());
    show();
  });
  view_->installEventFilter(this);
}

void LogUnread::show() {
  const std::optional<size_t> mark = rule_.mark();
  // A mark at 0 has no text above it to divide off, so it draws nothing.
  label_.setRuleAt(mark && *mark > 0 ? mark : std::nullopt);
  if (const auto goes = rule_.goesAt()) {
    // Rounded up, as 1.2 ms left cut to 1 would tick early; a time already past gives 0.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(*goes - UnreadRule::Clock::now());
    timer_.start(std::max<int>(0, static_cast<int>(wait.count())));
  } else {
    timer_.stop();
  }
}

bool LogUnread::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_) {
    if (event->type() == QEvent::WindowDeactivate) {
      rule_.deactivated(label_.text().size());
      show();
    } else if (event->type() == QEvent::WindowActivate) {
      rule_.activated(UnreadRule::Clock::now(), label_.text().size());
      show();
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace toolkit
