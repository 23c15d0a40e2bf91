#pragma once

// The event a widget sends its window to ask for the user's attention (a line arrived while
// the window was not active): the window sets its urgency hint until it is activated.

#include <QEvent>

namespace toolkit {

inline QEvent::Type attentionEvent() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

}  // namespace toolkit
