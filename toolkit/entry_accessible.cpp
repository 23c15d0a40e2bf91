/*
 * Answers accessibility queries about the entry's field by reading the field's text model
 * directly, so nothing is stored here that could go stale. Cursor moves, selections and edits go
 * the other way, through the field's own methods, and so get the same scrolling, repainting and
 * notifications as those made with the keyboard. The factory at the end makes one such object when
 * Qt asks for the interface of an EntryField; installing that factory is what connects this code
 * to Qt.
 */
#include "toolkit/entry_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <algorithm>

#include "toolkit/entry_field.h"

namespace toolkit {

namespace {

class EntryAccessible : public QAccessibleWidget,
                        public QAccessibleTextInterface,
                        public QAccessibleEditableTextInterface {
 public:
  explicit EntryAccessible(EntryField* field)
      : QAccessibleWidget(field, QAccessible::EditableText), field_(field) {}

  // The casts matter because the result is a void pointer: each base class has its own address
  // inside the object, and returning plain this would give callers the wrong one.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
      return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return model().text();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = true;
    s.selectableText = true;
    s.focusable = true;
    return s;
  }

  // The text.
  QString text(int start, int end) const override {
    // Out-of-range requests are clamped rather than refused: with five characters, 3 to 99 gives
    // the last two, and 4 to 2 gives an empty string because end is held at start or above.
    const QString& t = model().text();
    start = std::clamp(start, 0, static_cast<int>(t.size()));
    end = std::clamp(end, start, static_cast<int>(t.size()));
    return t.mid(start, end - start);
  }
  int characterCount() const override { return static_cast<int>(model().text().size()); }
  int cursorPosition() const override { return static_cast<int>(model().cursor()); }
  void setCursorPosition(int position) override { field_->moveCursor(position); }

  // The selection: one at most.
  int selectionCount() const override { return model().hasSelection() ? 1 : 0; }
  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    if (index != 0 || !model().hasSelection()) return;
    *start = static_cast<int>(model().selectionStart());
    *end = static_cast<int>(model().selectionEnd());
  }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  // Moving the cursor to where it already is, without selecting, drops the selection and leaves
  // the text alone.
  void removeSelection(int) override { field_->moveCursor(model().cursor()); }
  void setSelection(int, int start, int end) override {
    field_->moveCursor(start);
    field_->moveCursor(end, true);
  }

  // Where characters are: only those in view have a place on the screen.
  QRect characterRect(int offset) const override {
    // A null rectangle means the character is not in view; it is passed on as it is, without
    // mapping.
    const QRect r = field_->characterRect(offset);
    return r.isNull() ? r : QRect(field_->mapToGlobal(r.topLeft()), r.size());
  }
  int offsetAtPoint(const QPoint& point) const override {
    return static_cast<int>(field_->positionAt(field_->mapFromGlobal(point).x()));
  }
  void scrollToSubstring(int start, int) override { field_->moveCursor(start); }
  QString attributes(int offset, int* start, int* end) const override {
    *start = *end = offset;
    return {};
  }

  // Edits.
  void deleteText(int start, int end) override { replaceText(start, end, {}); }
  void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
  // The range becomes the selection and is then replaced or deleted, so an insertion is the case
  // where start equals end.
  void replaceText(int start, int end, const QString& text) override {
    field_->moveCursor(start);
    field_->moveCursor(end, true);
    if (text.isEmpty()) {
      field_->deleteSelection();
    } else {
      field_->insertText(text);
    }
  }

 private:
  const EntryText& model() const { return field_->model(); }
  EntryField* field_;
};

QAccessibleInterface* entryAccessibleFactory(const QString&, QObject* object) {
  // Returning null for other objects lets Qt go on to its other factories.
  if (auto* field = dynamic_cast<EntryField*>(object)) return new EntryAccessible(field);
  return nullptr;
}

}  // namespace

void installEntryAccessibility() {
  // The static's initializer runs once, so repeated calls do not install the factory again.
  static const bool installed = [] {
    QAccessible::installFactory(entryAccessibleFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace toolkit
