#include "toolkit/entry.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QResizeEvent>
#include <QValidator>
#include <cmath>
#include <limits>
#include <optional>

#include "toolkit/fonts/fonts.h"
#include "toolkit/theme.h"

namespace toolkit {

namespace {

// Every way text gets into the entry passes its validator, which turns each line break
// ("\r\n", "\n", "\r") into one space. The Unicode line and paragraph separators are text
// like any other: they are kept and sent as they are (the field draws them as spaces).
class OneLine : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override {
    for (qsizetype i = 0; i < input.size(); ++i) {
      QChar c = input[i];
      if (c == u'\r' && i + 1 < input.size() && input[i + 1] == u'\n') {
        input.remove(i + 1, 1);
        if (pos > i + 1) --pos;
      }
      if (c == u'\r' || c == u'\n') input[i] = u' ';
    }
    return Acceptable;
  }
};

int entryHeight(const QFont& font) {
  return QFontMetrics(font).height() + 2 * static_cast<int>(units::kInnerMargin);
}

}  // namespace

class Entry::Edit : public QLineEdit {
 public:
  explicit Edit(Entry& owner) : owner_(owner) {
    setFont(textFont(owner_.textSize_));
    setFrame(false);
    // The field holds what is pasted into it, however long.
    setMaxLength(std::numeric_limits<int>::max());
    setValidator(new OneLine(this));
    // Tab gives it the focus (the window's doing), a click too; activating the window alone
    // gives it nothing, so nothing has the focus when the window opens.
    setFocusPolicy(Qt::ClickFocus);
    setTextMargins(static_cast<int>(units::kInnerMargin) - 2, 0,
                   static_cast<int>(units::kInnerMargin) - 2, 0);
    setFixedHeight(entryHeight(font()));
    setAccessibleName(QStringLiteral("Message"));
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const bool control = (event->modifiers() & Qt::ControlModifier) != 0;
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // A held key repeats the call; the first sends and empties the entry.
        if (owner_.onSubmitted_) owner_.onSubmitted_(text().toStdString());
        event->accept();
        return;
      case Qt::Key_Up:
      case Qt::Key_Down:
        if (preedit_ || (event->modifiers() & ~Qt::KeypadModifier) != 0) break;
        recall(event->key() == Qt::Key_Up);
        return event->accept();
      case Qt::Key_PageUp:
        if (scroll(ScrollKey::PageUp)) return event->accept();
        break;
      case Qt::Key_PageDown:
        if (scroll(ScrollKey::PageDown)) return event->accept();
        break;
      case Qt::Key_Home:
        if (control && scroll(ScrollKey::Top)) return event->accept();
        break;
      case Qt::Key_End:
        if (control && scroll(ScrollKey::End)) return event->accept();
        break;
      default:
        break;
    }
    QLineEdit::keyPressEvent(event);
  }

  void inputMethodEvent(QInputMethodEvent* event) override {
    preedit_ = !event->preeditString().isEmpty();
    QLineEdit::inputMethodEvent(event);
  }

  void focusOutEvent(QFocusEvent* event) override {
    // Leaving the field commits or drops the preedit.
    preedit_ = false;
    QLineEdit::focusOutEvent(event);
  }

  void paintEvent(QPaintEvent* event) override {
    QLineEdit::paintEvent(event);
    if (!hasFocus()) return;
    QPainter painter(this);
    painter.setPen(QColor::fromRgba(colours::kFocusBorder));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }

 private:
  void recall(bool older) {
    std::optional<std::string> shown =
        older ? owner_.recall_.older(text().toStdString()) : owner_.recall_.newer();
    if (!shown) return;
    setText(QString::fromStdString(*shown));
    end(false);
  }

  bool scroll(ScrollKey key) {
    if (!owner_.onScrollKey_) return false;
    owner_.onScrollKey_(key);
    return true;
  }

  Entry& owner_;
  bool preedit_ = false;  // an input method's preedit is open
};

Entry::Entry() : textSize_(units::kTextSize) {}
Entry::~Entry() = default;

QWidget* Entry::makeWidget() { return new Edit(*this); }

std::string Entry::text() { return static_cast<QLineEdit*>(qwidget())->text().toStdString(); }

void Entry::setText(const std::string& text) {
  static_cast<QLineEdit*>(qwidget())->setText(QString::fromStdString(text));
}

void Entry::setTextSize(float size) {
  if (size == textSize_) return;
  textSize_ = size;
  if (!made()) return;
  QWidget* edit = qwidget();
  edit->setFont(textFont(size));
  edit->setFixedHeight(entryHeight(edit->font()));
  // The layout around it places it by its minimum height when it is resized.
  if (QWidget* box = edit->parentWidget()) {
    QResizeEvent again(box->size(), box->size());
    QCoreApplication::sendEvent(box, &again);
  }
}

Size Entry::minSize() {
  return {2 * units::kInnerMargin, static_cast<float>(entryHeight(textFont(textSize_)))};
}

}  // namespace toolkit
