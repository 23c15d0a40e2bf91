#pragma once

// The entry's Qt widget: one line of text drawn from a window of a few thousand characters
// around what is in view, never the whole text, so that a paste of megabytes shows at once
// and typing into it stays as quick as into an empty field. The text and its undo history
// are EntryText's; this draws them, scrolls sideways to keep the cursor in view, and takes
// the keys, the mouse, the clipboard and the PRIMARY selection, dropped text, input methods
// (with their preedit drawn in place) and a context menu. Screen readers see it as editable
// text named "Message" (entry_accessible.cpp).

#include <QClipboard>
#include <QElapsedTimer>
#include <QTextLayout>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>

#include "toolkit/entry_text.h"

class QMenu;

namespace toolkit {

class Entry;

class EntryField : public QWidget {
 public:
  explicit EntryField(Entry& owner);
  ~EntryField() override;

  const EntryText& model() const { return model_; }
  // Replaces the text: the cursor at its end, no undo history, no preedit.
  void setText(const QString& text);
  void setTextSize(float size);
  // The height of one line of text at the size set, with the inner margins.
  int lineHeight() const;

  // What the keys and the menu do; each keeps the cursor in view.
  void insertText(const QString& text);  // line breaks become spaces
  void paste(QClipboard::Mode mode = QClipboard::Clipboard);
  void copy() const;
  void cut();
  void deleteSelection();
  void undo();
  void redo();
  void selectAll();
  void moveCursor(qsizetype position, bool select = false);
  bool hasPreedit() const { return !preedit_.isEmpty(); }
  // The first character in view: how far the field is scrolled sideways.
  qsizetype viewStart() const { return viewStart_; }
  // The index of the character at x (widget coordinates) in the text, and where a character
  // is drawn (null when it is out of view).
  qsizetype positionAt(double x);
  QRect characterRect(qsizetype index);
  QMenu* makeContextMenu();

  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // The text from..to as it is drawn: the line and paragraph separators and other controls as
  // spaces.
  QString shown(qsizetype from, qsizetype to) const;
  // A layout of shown(from, to) on one line. For the view (forView), with the preedit when the
  // cursor is in it, and a right-to-left text aligned to the field's right edge; otherwise
  // for measuring, on one long line from the left.
  std::unique_ptr<QTextLayout> layOut(qsizetype from, qsizetype to, bool forView) const;
  // The smallest start from which the text up to end fits in room (looked for among the
  // last few thousand characters before end).
  qsizetype startFor(qsizetype end, double room) const;
  double room() const;
  // After every change: scrolls so that the cursor is in view and the field stays filled,
  // and draws again.
  void changed();
  const QTextLayout& view();  // the layout of what is in view, made when needed
  qsizetype nextGrapheme(qsizetype pos) const;
  qsizetype previousGrapheme(qsizetype pos) const;
  qsizetype nextWord(qsizetype pos) const;
  qsizetype previousWord(qsizetype pos) const;
  void copyToSelection() const;
  // Drags the selected text out, as a copy or a move.
  void dragSelection();
  void restartBlink();
  void tellAccessibility(qsizetype at, const QString& removed, const QString& inserted);
  bool recall(bool older);

  Entry& owner_;
  EntryText model_;
  qsizetype viewStart_ = 0;
  qsizetype viewEnd_ = 0;
  std::unique_ptr<QTextLayout> view_;
  QString preedit_;
  int preeditCursor_ = 0;
  QList<QTextLayout::FormatRange> preeditFormats_;
  bool cursorShown_ = true;
  QTimer blink_;
  qsizetype dragFrom_ = -1;          // while the left button selects
  QElapsedTimer tripleClick_;        // since a double click
  std::optional<QPoint> dragStart_;  // a press on the selection, which may begin a drag
  bool dropMoved_ = false;           // the drag ended in a move within the field
};

}  // namespace toolkit
