#pragma once

// What the entry holds, apart from how it is drawn: its text (UTF-16, as Qt's input hands it
// over), the cursor and the selection's other end, and the history of edits for undo and
// redo. Every change goes through insert or remove, so each can be undone; typing one
// character after another at the cursor is undone as one edit, up to a word's end. Line
// breaks are the caller's (oneLine below): the text takes any characters.

#include <QString>
#include <vector>

namespace toolkit {

// text with each line break (CR, LF or CRLF) made one space; U+2028 and U+2029 are kept.
QString oneLine(QString text);

class EntryText {
 public:
  const QString& text() const { return text_; }
  qsizetype cursor() const { return cursor_; }
  qsizetype anchor() const { return anchor_; }
  bool hasSelection() const { return cursor_ != anchor_; }
  qsizetype selectionStart() const { return std::min(cursor_, anchor_); }
  qsizetype selectionEnd() const { return std::max(cursor_, anchor_); }
  QString selectedText() const;

  // Replaces everything, with the cursor at the end and no history.
  void setText(QString text);
  // Moves the cursor; with select, the other end of the selection stays where it was.
  void moveTo(qsizetype position, bool select = false);
  void selectAll();

  // Puts s in place of the selection (or at the cursor), the cursor behind it.
  void insert(const QString& s);
  // Puts s in place of [from, to) as one edit, the cursor behind it.
  void replace(qsizetype from, qsizetype to, const QString& s);
  // Removes [from, to), or the selection when it is not empty and from == to.
  void remove(qsizetype from, qsizetype to);
  void removeSelection() { remove(selectionStart(), selectionEnd()); }

  bool canUndo() const { return !undo_.empty(); }
  bool canRedo() const { return !redo_.empty(); }
  bool undo();
  bool redo();

 private:
  struct Edit {
    qsizetype at = 0;
    QString removed, inserted;
    qsizetype cursorBefore = 0, anchorBefore = 0;
  };
  void apply(Edit e, bool mergeable);

  QString text_;
  qsizetype cursor_ = 0;
  qsizetype anchor_ = 0;
  std::vector<Edit> undo_, redo_;
  bool typing_ = false;  // the last edit was typing that the next may join
};

}  // namespace toolkit
