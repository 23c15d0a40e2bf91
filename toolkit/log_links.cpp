/*
 * Filters the view's events and turns pointer positions into link spans through linkUnder. hover
 * keeps the span shown in hovered_ and changes underline, cursor and tooltip only when it differs.
 * Moves and paints both end in hover, while a click looks up its own position.
 */
#include "toolkit/log_links.h"

#include <QDesktopServices>
#include <QEnterEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

#include "toolkit/label.h"
#include "toolkit/link_url.h"
#include "toolkit/text/links.h"

namespace toolkit {

LogLinks::LogLinks(Label& label, QWidget* view) : QObject(view), label_(label), view_(view) {
  // Without tracking, Qt sends moves only while a button is held.
  view_->setMouseTracking(true);
  view_->installEventFilter(this);
}

std::optional<TextSpan> LogLinks::linkUnder(QPointF at) {
  const std::optional<Label::Hit> hit = label_.hitAt(at.x(), at.y());
  if (!hit) return std::nullopt;
  return linkAt(label_.text(), hit->lineBegin, hit->lineEnd, hit->byte);
}

void LogLinks::hover(std::optional<TextSpan> link, QPoint global) {
  // Every paint under the pointer comes through here, so an unchanged span must stop before it
  // touches the label again.
  if (link == hovered_) return;
  hovered_ = link;
  label_.setUnderline(link);
  std::optional<QUrl> url;
  if (link)
    url = linkUrl(std::string_view(label_.text()).substr(link->begin, link->end - link->begin));
  // Also reached when a span yields no URL: it stays underlined, but with the ordinary cursor.
  if (!url) {
    view_->unsetCursor();
    QToolTip::hideText();
    return;
  }
  view_->setCursor(Qt::PointingHandCursor);
  QString tip = linkTooltip(*url);
  // Shown as plain text whatever it holds.
  if (Qt::mightBeRichText(tip))
    tip = QStringLiteral("<p style='white-space:pre'>") + tip.toHtmlEscaped() +
          QStringLiteral("</p>");
  QToolTip::showText(global, tip, view_);
}

bool LogLinks::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::Enter: {
      auto* e = static_cast<QEnterEvent*>(event);
      pointer_ = e->position();
      pointerGlobal_ = e->globalPosition().toPoint();
      break;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      pointer_ = e->position();
      pointerGlobal_ = e->globalPosition().toPoint();
      hover(linkUnder(*pointer_), pointerGlobal_);
      break;
    }
    case QEvent::Leave:
      // Cleared first, so that a later paint cannot bring the hover back.
      pointer_.reset();
      hover(std::nullopt, {});
      break;
    case QEvent::Paint:
      // The log may have moved under a pointer that stood still (an append, the wheel, a key).
      if (pointer_ && view_->underMouse()) hover(linkUnder(*pointer_), pointerGlobal_);
      break;
    case QEvent::ToolTip:
      // True stops the event before the view handles it, which could replace or hide that tooltip.
      return hovered_.has_value();  // the link's own tooltip is shown as the pointer moves
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton || (e->modifiers() & Qt::ControlModifier) == 0) break;
      // Looked up afresh, since hovered_ may predate a move of the text.
      const std::optional<TextSpan> link = linkUnder(e->position());
      if (!link) break;
      const std::string_view text = label_.text();
      if (std::optional<QUrl> url = linkUrl(text.substr(link->begin, link->end - link->begin)))
        QDesktopServices::openUrl(*url);
      // The press is consumed even when no URL came of the link.
      return true;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace toolkit
