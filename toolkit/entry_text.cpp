/*
 * Keeps the text as one string and each change to it as an Edit: where it happened, what went out,
 * what came in, and the cursor and anchor before it. insert, replace and remove build an Edit from
 * the text as it stands and pass it to apply, which changes the text and records the edit. undo
 * and redo pass the same Edit between two stacks and run it backwards or forwards. typing_ links
 * successive calls: while it is set, apply may extend the last edit instead of adding one.
 */
#include "toolkit/entry_text.h"

#include <algorithm>
#include <utility>

namespace toolkit {

QString oneLine(QString text) {
  qsizetype out = 0;
  // Works in place: out never passes i, so no character is overwritten before it is read. "a\r\nb"
  // becomes "a b" and is cut to 3.
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\r' || c == u'\n') {
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      text[out++] = u' ';
    } else {
      text[out++] = c;
    }
  }
  text.truncate(out);
  return text;
}

QString EntryText::selectedText() const {
  return text_.mid(selectionStart(), selectionEnd() - selectionStart());
}

void EntryText::setText(QString text) {
  text_ = std::move(text);
  cursor_ = anchor_ = text_.size();
  undo_.clear();
  redo_.clear();
  typing_ = false;
}

void EntryText::moveTo(qsizetype position, bool select) {
  cursor_ = std::clamp<qsizetype>(position, 0, text_.size());
  if (!select) anchor_ = cursor_;
  typing_ = false;
}

void EntryText::selectAll() {
  anchor_ = 0;
  cursor_ = text_.size();
  typing_ = false;
}

void EntryText::insert(const QString& s) {
  const qsizetype at = selectionStart();
  // Two units leave room for a character stored as a surrogate pair.
  Edit e{at, selectedText(), s, cursor_, anchor_};
  // One character typed right behind the last, not after a space: the same edit.
  const bool mergeable = s.size() <= 2 && !hasSelection() && !s.isEmpty() && !s[0].isSpace();
  apply(std::move(e), mergeable);
}

void EntryText::replace(qsizetype from, qsizetype to, const QString& s) {
  from = std::clamp<qsizetype>(from, 0, text_.size());
  // A reversed range becomes empty at from, so s is then inserted without removing anything.
  to = std::clamp<qsizetype>(to, from, text_.size());
  apply(Edit{from, text_.mid(from, to - from), s, cursor_, anchor_}, false);
}

void EntryText::remove(qsizetype from, qsizetype to) {
  // With no selection both ends become the cursor, and the later test for an empty range returns
  // without recording an edit.
  if (from == to) {
    from = selectionStart();
    to = selectionEnd();
  }
  from = std::clamp<qsizetype>(from, 0, text_.size());
  to = std::clamp<qsizetype>(to, from, text_.size());
  if (from == to) return;
  apply(Edit{from, text_.mid(from, to - from), {}, cursor_, anchor_}, false);
}

void EntryText::apply(Edit e, bool mergeable) {
  if (e.removed.isEmpty() && e.inserted.isEmpty()) return;
  text_.replace(e.at, e.removed.size(), e.inserted);
  cursor_ = anchor_ = e.at + e.inserted.size();
  // The undone edits hold offsets into the text as it was before this change, so they can no
  // longer be replayed.
  redo_.clear();
  if (mergeable && typing_ && !undo_.empty()) {
    Edit& last = undo_.back();
    if (last.removed.isEmpty() && last.at + last.inserted.size() == e.at) {
      last.inserted += e.inserted;
      return;
    }
  }
  undo_.push_back(std::move(e));
  // Typing "ab c" records "ab", " " and "c": the space cannot merge and clears typing_, so the
  // next letter starts an edit of its own.
  typing_ = mergeable;
}

bool EntryText::undo() {
  if (undo_.empty()) return false;
  Edit e = std::move(undo_.back());
  undo_.pop_back();
  text_.replace(e.at, e.inserted.size(), e.removed);
  // Restoring both ends brings back the selection that the edit replaced.
  cursor_ = e.cursorBefore;
  anchor_ = e.anchorBefore;
  redo_.push_back(std::move(e));
  typing_ = false;
  return true;
}

bool EntryText::redo() {
  if (redo_.empty()) return false;
  Edit e = std::move(redo_.back());
  redo_.pop_back();
  text_.replace(e.at, e.removed.size(), e.inserted);
  cursor_ = anchor_ = e.at + e.inserted.size();
  undo_.push_back(std::move(e));
  typing_ = false;
  return true;
}

}  // namespace toolkit
