/*
 * Connects the Entry object to the EntryField that does the editing. The field is made on demand
 * and owns the text, so text() and setText() go straight to it, while the text size is kept here
 * and outlives any change made before the field exists.
 */
#include "toolkit/entry.h"

#include <QCoreApplication>
#include <QResizeEvent>

#include "toolkit/entry_accessible.h"
#include "toolkit/entry_field.h"
#include "toolkit/fonts/fonts.h"
#include "toolkit/theme.h"

namespace toolkit {

Entry::Entry() : textSize_(units::kTextSize) {}
Entry::~Entry() = default;

QWidget* Entry::makeWidget() {
  installEntryAccessibility();
  return new EntryField(*this);
}

std::string Entry::text() {
  return static_cast<EntryField*>(qwidget())->model().text().toStdString();
}

void Entry::setText(const std::string& text) {
  static_cast<EntryField*>(qwidget())->setText(QString::fromStdString(text));
}

void Entry::setTextSize(float size) {
  if (size == textSize_) return;
  textSize_ = size;
  // With no field yet, keeping the size is enough: minSize() measures with it.
  if (!made()) return;
  auto* field = static_cast<EntryField*>(qwidget());
  const int before = field->height();
  field->setTextSize(size);
  // The window's least height holds the entry's: it follows the entry's change.
  QWidget* top = field->window();
  if (const int grown = field->height() - before;
      top != field && grown != 0 && top->minimumHeight() > 0) {
    // Moves by the difference, which is negative for a smaller size, so the rest of the window's
    // minimum stays as it was.
    top->setMinimumHeight(top->minimumHeight() + grown);
  }
  // The layout around it places it by its minimum height when it is resized.
  if (QWidget* box = field->parentWidget()) {
    // Old and new size are equal: the event only makes the box place its children again.
    QResizeEvent again(box->size(), box->size());
    QCoreApplication::sendEvent(box, &again);
  }
}

Size Entry::minSize() {
  return {2 * units::kInnerMargin, static_cast<float>(QFontMetrics(textFont(textSize_)).height() +
                                                      2 * static_cast<int>(units::kInnerMargin))};
}

}  // namespace toolkit
