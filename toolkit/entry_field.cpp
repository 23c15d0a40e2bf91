/*
 * Edits, lays out and draws one line of text held in a model, where positions count UTF-16 units.
 * Keys, mouse, input methods, drops and the accessibility interface change the model, tell screen
 * readers about changed text, and then call changed(), which picks where the view starts and drops
 * the cached layout. The next caller of view() builds that layout again from the view's start, and
 * painting, hit testing and input method queries share it. An open preedit exists in the layout
 * but not in the model, so positions past the cursor differ between the two while it is open.
 */
#include "toolkit/entry_field.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

#include "toolkit/entry.h"
#include "toolkit/fonts/fonts.h"
#include "toolkit/theme.h"

namespace toolkit {

namespace {

// How much of the text one layout covers: it starts at kFirstSpan and doubles while the text
// laid out is narrower than the field, up to kSpan (zero-width marks); the cursor is looked
// for from the start of the view only while it is within kNear of it.
constexpr qsizetype kFirstSpan = 128;
// Doubling from 128 reaches this in six layouts at most: 128, 256, 512, 1024, 2048 and 4096.
constexpr qsizetype kSpan = 4096;
constexpr qsizetype kNear = 512;
// Around a position, what is looked at to find the boundaries of its grapheme or word.
constexpr qsizetype kAround = 256;
// A line wide enough for any window of text (well under Qt's fixed-point limit).
constexpr double kLineWidth = 1e7;

// True when a position would split a surrogate pair. The start and the end of the text never
// count, so a caller may step by one without leaving the text.
bool lowSurrogateAt(const QString& s, qsizetype i) {
  return i > 0 && i < s.size() && s[i].isLowSurrogate();
}

}  // namespace

EntryField::EntryField(Entry& owner) : owner_(owner) {
  setObjectName(QStringLiteral("entry"));
  // The font has to be set before the height below, since lineHeight() reads it from the widget.
  setFont(textFont(owner_.textSize_));
  // Tab gives it the focus (the window's doing), a click too; activating the window alone
  // gives it nothing, so nothing has the focus when the window opens.
  setFocusPolicy(Qt::ClickFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  // Without compression, quick key presses arrive as separate events, each with its own text.
  setAttribute(Qt::WA_KeyCompression, false);
  setCursor(Qt::IBeamCursor);
  setAcceptDrops(true);
  setAutoFillBackground(false);
  setFixedHeight(lineHeight());
  setAccessibleName(QStringLiteral("Message"));
  blink_.setInterval(std::max(100, QGuiApplication::styleHints()->cursorFlashTime() / 2));
  connect(&blink_, &QTimer::timeout, this, [this] {
    cursorShown_ = !cursorShown_;
    update();
  });
}

EntryField::~EntryField() = default;

int EntryField::lineHeight() const {
  return QFontMetrics(font()).height() + 2 * static_cast<int>(units::kInnerMargin);
}

// Widths change with the font, so the view's start is chosen again and the cached layout dropped
// by changed(), even though the text stays the same.
void EntryField::setTextSize(float size) {
  setFont(textFont(size));
  setFixedHeight(lineHeight());
  changed();
}

// The old text is kept for the screen reader before the model loses it. The view goes back to the
// start first; changed() then scrolls as far as the cursor needs.
void EntryField::setText(const QString& text) {
  const QString before = model_.text();
  model_.setText(oneLine(text));
  preedit_.clear();
  viewStart_ = 0;
  tellAccessibility(0, before, model_.text());
  changed();
}

// ---- editing

void EntryField::insertText(const QString& text) {
  const QString s = oneLine(text);
  // Empty text still goes on when there is a selection, because inserting it then removes what is
  // selected.
  if (s.isEmpty() && !model_.hasSelection()) return;
  // Position and removed text are read before the insertion, which ends the selection they come
  // from.
  const qsizetype at = model_.selectionStart();
  const QString removed = model_.selectedText();
  model_.insert(s);
  tellAccessibility(at, removed, s);
  changed();
}

void EntryField::paste(QClipboard::Mode mode) {
  const QString text = QGuiApplication::clipboard()->text(mode);
  if (!text.isEmpty()) insertText(text);
}

void EntryField::copy() const {
  if (model_.hasSelection()) QGuiApplication::clipboard()->setText(model_.selectedText());
}

void EntryField::cut() {
  // Copying comes first, since the deletion takes the selection away. With nothing selected, both
  // calls do nothing and the clipboard keeps its contents.
  copy();
  deleteSelection();
}

// The selection's place and text are noted before the model drops them. Deleting by word,
// Backspace and Delete come here too, after selecting what is to go.
void EntryField::deleteSelection() {
  if (!model_.hasSelection()) return;
  const qsizetype at = model_.selectionStart();
  const QString removed = model_.selectedText();
  model_.removeSelection();
  tellAccessibility(at, removed, {});
  changed();
}

void EntryField::undo() {
  const QString before = model_.text();
  // The model reports only whether it changed, not where, so the whole text before and after is
  // told as one replacement from position 0.
  if (model_.undo()) {
    tellAccessibility(0, before, model_.text());
    changed();
  }
}

void EntryField::redo() {
  const QString before = model_.text();
  if (model_.redo()) {
    tellAccessibility(0, before, model_.text());
    changed();
  }
}

void EntryField::selectAll() {
  model_.selectAll();
  copyToSelection();
  changed();
}

// With select, the anchor stays and the selection reaches to the new position, and it is offered
// as the PRIMARY selection too. Without it, any selection ends and PRIMARY is left alone.
void EntryField::moveCursor(qsizetype position, bool select) {
  model_.moveTo(position, select);
  if (select) copyToSelection();
  changed();
}

void EntryField::copyToSelection() const {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // An empty selection must not overwrite PRIMARY, which may hold text from another program.
  if (model_.hasSelection() && clipboard->supportsSelection())
    clipboard->setText(model_.selectedText(), QClipboard::Selection);
}

// Screen readers are told what changed, not handed the whole text.
void EntryField::tellAccessibility(qsizetype at, const QString& removed, const QString& inserted) {
  // Nothing is built when no assistive technology is listening, which keeps ordinary typing cheap.
  if (!QAccessible::isActive()) return;
  // A large edit (a paste, the whole text replaced) is told as a change without its text.
  if (removed.size() + inserted.size() > 2 * kSpan) {
    // The limit is 8192 units for both strings together: 5000 removed and 4000 inserted pass it,
    // and the event then carries the position alone.
    QAccessibleTextUpdateEvent event(this, static_cast<int>(at), QString(), QString());
    QAccessible::updateAccessibility(&event);
    return;
  }
  // The removal is told before the insertion, both at the same position: replacing "ab" at 10 with
  // "xyz" gives a removal at 10, then an insertion at 10.
  if (!removed.isEmpty()) {
    QAccessibleTextRemoveEvent event(this, static_cast<int>(at), removed);
    QAccessible::updateAccessibility(&event);
  }
  if (!inserted.isEmpty()) {
    QAccessibleTextInsertEvent event(this, static_cast<int>(at), inserted);
    QAccessible::updateAccessibility(&event);
  }
}

// ---- boundaries, looked for near the position only

qsizetype EntryField::nextGrapheme(qsizetype pos) const {
  const QString& t = model_.text();
  if (pos >= t.size()) return t.size();
  // The piece starts at pos, so a boundary found in it is a distance from pos. For "e" with a
  // combining accent at 3, the boundary is 2 and the result 5.
  const QString near = t.mid(pos, kAround);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, near);
  const qsizetype next = finder.toNextBoundary();
  return next > 0 ? pos + next : pos + near.size();
}

qsizetype EntryField::previousGrapheme(qsizetype pos) const {
  if (pos <= 0) return 0;
  // The piece ends at pos and the search runs backwards from its end: for 700 it covers 444 to
  // 700. If no boundary is found, the result is the piece's start.
  const qsizetype from = std::max<qsizetype>(0, pos - kAround);
  const QString near = model_.text().mid(from, pos - from);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, near);
  finder.setPosition(near.size());
  const qsizetype previous = finder.toPreviousBoundary();
  return previous >= 0 ? from + previous : from;
}

qsizetype EntryField::nextWord(qsizetype pos) const {
  const QString& t = model_.text();
  const QString near = t.mid(pos, kAround);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, near);
  // Boundaries that merely end a word are passed over, so the cursor lands on the start of the
  // next one. In "one two" from 0, the boundary at 3 is skipped and 4 is returned; from 4, the end
  // of the piece is taken.
  for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
    if (next >= near.size() || (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem))
      return pos + next;
  }
  return pos + near.size();
}

qsizetype EntryField::previousWord(qsizetype pos) const {
  const qsizetype from = std::max<qsizetype>(0, pos - kAround);
  const QString near = model_.text().mid(from, pos - from);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, near);
  finder.setPosition(near.size());
  // Walks back to the nearest boundary that starts a word: in "one two" from 7 that is 4. From 4,
  // the boundary at 3 is skipped and the start of the piece is accepted.
  for (qsizetype p = finder.toPreviousBoundary(); p >= 0; p = finder.toPreviousBoundary()) {
    if (p == 0 || (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)) return from + p;
  }
  return from;
}

// ---- layout

QString EntryField::shown(qsizetype from, qsizetype to) const {
  // Each replaced character becomes exactly one space, so offsets in the layout still match
  // offsets in the model. The change is made to a copy; the text that is sent or copied keeps its
  // characters.
  QString s = model_.text().mid(from, to - from);
  for (QChar& c : s) {
    if ((c.unicode() < 0x20 && c != u'\t') || c == QChar::LineSeparator ||
        c == QChar::ParagraphSeparator || c.unicode() == 0x7F)
      c = u' ';
  }
  return s;
}

// Lays out one piece of the text on a single line, with offsets counted from its start. With
// forView it also takes in the preedit and the text's direction; without, it serves to measure
// widths, and callers add the preedit's width themselves.
std::unique_ptr<QTextLayout> EntryField::layOut(qsizetype from, qsizetype to, bool forView) const {
  const QString text = shown(from, to);
  auto layout = std::make_unique<QTextLayout>(text, font());
  layout->setCacheEnabled(true);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  // What is in view starts at the field's edge on the side its direction starts from: a
  // right-to-left text at the right edge, flowing left. Measuring is done on one long line.
  const bool rightToLeft = forView && text.isRightToLeft();
  // AlignAbsolute keeps left and right literal; otherwise Qt may swap them for right-to-left text.
  option.setAlignment((rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute);
  layout->setTextOption(option);
  const qsizetype cursor = model_.cursor();
  if (forView && !preedit_.isEmpty() && cursor >= from && cursor <= to) {
    layout->setPreeditArea(static_cast<int>(cursor - from), preedit_);
  }
  layout->beginLayout();
  QTextLine line = layout->createLine();
  // Right alignment needs the field's real width, or the text would end at the far edge of the
  // very long line, out of sight.
  if (line.isValid()) line.setLineWidth(rightToLeft ? room() : kLineWidth);
  layout->endLayout();
  return layout;
}

// The width left for text between the margins, less one pixel, which is as wide as the cursor is
// drawn. It is at least 1, so a field that has no real size yet does not give zero or a negative
// width.
double EntryField::room() const { return std::max(1.0, width() - 2.0 * units::kInnerMargin - 1); }

// Finds the earliest start from which the text up to end fits in room. It lays out growing pieces
// that finish at end until one is too wide, then finds the place inside that piece. A room of zero
// or less, left by a wide preedit, ends at end itself.
qsizetype EntryField::startFor(qsizetype end, double room) const {
  const QString& t = model_.text();
  qsizetype from = end;
  std::unique_ptr<QTextLayout> layout;
  double width = 0;
  for (qsizetype span = kFirstSpan;; span *= 2) {
    // For an end at 1000 the pieces start at 872, 744, 488 and then 0.
    from = std::max<qsizetype>(0, end - span);
    if (lowSurrogateAt(t, from)) --from;
    layout = layOut(from, end, false);
    width = layout->lineAt(0).naturalTextWidth();
    if (width > room || from == 0 || span >= kSpan) break;
  }
  QTextLine line = layout->lineAt(0);
  // All that was laid out fits, so its start is the answer: either the text's beginning or the
  // limit of kSpan.
  if (width <= room) return from;
  // The width from p to the end: in a right-to-left text the end is at the left.
  const int length = static_cast<int>(end - from);
  const double endX = line.cursorToX(length);
  const bool rightToLeft = line.cursorToX(0) > endX;
  auto widthFrom = [&](int p) {
    return rightToLeft ? line.cursorToX(p) - endX : endX - line.cursorToX(p);
  };
  // xToCursor gives the nearest position, which may lie slightly too far back. With 100 of room
  // and the end at 250, it looks at 150 and may pick 147; that leaves 103, so the loop steps
  // forward until the rest fits.
  int p =
      line.xToCursor(rightToLeft ? endX + room : endX - room, QTextLine::CursorBetweenCharacters);
  while (p < length && widthFrom(p) > room) {
    const int next = layout->nextCursorPosition(p);
    // Stops the loop if the layout has no later position to offer.
    if (next <= p) break;
    p = next;
  }
  return from + p;
}

// Has to follow any change of text, cursor, preedit, font or width. It moves the view's start no
// more than is needed to keep the cursor visible, then drops the old layout and tells screen
// readers and the input method.
void EntryField::changed() {
  const QString& t = model_.text();
  const qsizetype cursor = model_.cursor();
  const double fits = room();
  double preeditWidth = 0;
  if (!preedit_.isEmpty()) preeditWidth = QFontMetricsF(font()).horizontalAdvance(preedit_);
  // The text may have become shorter than the old start.
  viewStart_ = std::min(viewStart_, t.size());
  if (cursor < viewStart_) {
    viewStart_ = cursor;
  } else if (cursor - viewStart_ > kNear) {
    // When the cursor is far from the view's start, for instance after a long paste, the start is
    // computed back from the cursor instead of laying out everything between them.
    viewStart_ = startFor(cursor, fits - preeditWidth);
  } else {
    auto upToCursor = layOut(viewStart_, cursor, false);
    if (upToCursor->lineAt(0).naturalTextWidth() + preeditWidth > fits)
      viewStart_ = startFor(cursor, fits - preeditWidth);
  }
  // Text removed at the end brings what is before the view back into it.
  if (viewStart_ > 0 && t.size() - viewStart_ < kNear) {
    // Just a tail shorter than kNear is measured: with 600 units and a start at 300, 300 are laid
    // out. If they leave room, the start moves back, and std::min keeps it from moving forward.
    auto rest = layOut(viewStart_, t.size(), false);
    if (rest->lineAt(0).naturalTextWidth() + preeditWidth < fits)
      viewStart_ = std::min(viewStart_, startFor(t.size(), fits - preeditWidth));
  }
  if (lowSurrogateAt(t, viewStart_)) --viewStart_;
  // Needed even when the start stays where it was, because the layout also holds the text, font
  // and preedit. viewEnd_ is out of date from here until view() runs.
  view_.reset();
  restartBlink();
  update();
  if (QAccessible::isActive()) {
    QAccessibleTextCursorEvent event(this, static_cast<int>(cursor));
    QAccessible::updateAccessibility(&event);
  }
  if (QInputMethod* im = QGuiApplication::inputMethod(); im != nullptr && hasFocus())
    im->update(Qt::ImCursorRectangle | Qt::ImSurroundingText | Qt::ImCursorPosition);
}

// Builds the layout on first use after changed() and keeps it until the next one. It also sets
// viewEnd_, so callers must call this before they read that field, and must not hold the reference
// across a change.
const QTextLayout& EntryField::view() {
  if (view_ == nullptr) {
    const QString& t = model_.text();
    for (qsizetype span = kFirstSpan;; span *= 2) {
      viewEnd_ = std::min(t.size(), viewStart_ + span);
      // The end moves forward over a split pair, where a start moves back, so both halves are
      // always laid out together.
      if (lowSurrogateAt(t, viewEnd_)) ++viewEnd_;
      view_ = layOut(viewStart_, viewEnd_, true);
      // Stops when the text runs out, the limit is reached, or the line is wide enough to pass the
      // field's right margin.
      if (viewEnd_ == t.size() || span >= kSpan ||
          view_->lineAt(0).naturalTextWidth() > room() + units::kInnerMargin)
        break;
    }
  }
  return *view_;
}

qsizetype EntryField::positionAt(double x) {
  const QTextLayout& layout = view();
  QTextLine line = layout.lineAt(0);
  int p = line.xToCursor(x - units::kInnerMargin, QTextLine::CursorBetweenCharacters);
  // Inside the preedit, the position is its start.
  const qsizetype cursor = model_.cursor() - viewStart_;
  // The layout counts the preedit's characters and the model does not. With the cursor at 5 and a
  // preedit of 3, layout position 7 becomes 5 and position 9 becomes 6.
  if (!preedit_.isEmpty() && p > cursor)
    p = std::max<int>(static_cast<int>(cursor), p - static_cast<int>(preedit_.size()));
  return std::min(viewStart_ + p, model_.text().size());
}

// Gives the rectangle in the widget's own coordinates, or a null one for characters outside the
// laid out piece or beyond the right edge.
QRect EntryField::characterRect(qsizetype index) {
  const QTextLayout& layout = view();
  if (index < viewStart_ || index >= viewEnd_) return {};
  QTextLine line = layout.lineAt(0);
  const int i = static_cast<int>(index - viewStart_);
  const double x0 = line.cursorToX(i) + units::kInnerMargin;
  // The next cursor position lies past the whole cluster, so a letter with its accents gets one
  // rectangle. In right-to-left text x1 is left of x0, hence the min and abs below.
  const double x1 = line.cursorToX(layout.nextCursorPosition(i)) + units::kInnerMargin;
  if (std::min(x0, x1) > width()) return {};
  const double top = (height() - QFontMetricsF(font()).height()) / 2.0;
  return QRectF(std::min(x0, x1), top, std::max(1.0, std::abs(x1 - x0)),
                QFontMetricsF(font()).height())
      .toAlignedRect();
}

// ---- drawing

void EntryField::restartBlink() {
  // The cursor is shown at once and the timer starts afresh, so it stays visible while someone
  // types or moves it.
  cursorShown_ = true;
  if (hasFocus() && blink_.interval() > 0) {
    blink_.start();
  } else {
    blink_.stop();
  }
}

void EntryField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Base));
  // Text and cursor are kept off the outermost pixel, where the focus border goes; the clip is
  // lifted again before that border is drawn.
  painter.setClipRect(rect().adjusted(1, 1, -1, -1));
  // Has to come before viewEnd_ is used for the selection below.
  const QTextLayout& layout = view();
  const QPointF at(units::kInnerMargin, (height() - QFontMetricsF(font()).height()) / 2.0);
  QList<QTextLayout::FormatRange> formats = preeditFormats_;
  if (model_.hasSelection()) {
    // The selection is cut to the laid out piece and made relative to it: 100 to 900 in a view of
    // 300 to 428 becomes 0 to 128. One wholly outside gives to at or below from and is not drawn.
    const qsizetype from = std::max(model_.selectionStart(), viewStart_) - viewStart_;
    const qsizetype to = std::min(model_.selectionEnd(), viewEnd_) - viewStart_;
    if (to > from) {
      QTextLayout::FormatRange range;
      range.start = static_cast<int>(from);
      range.length = static_cast<int>(to - from);
      range.format.setBackground(palette().brush(QPalette::Highlight));
      range.format.setForeground(palette().brush(QPalette::HighlightedText));
      formats.push_back(range);
    }
  }
  painter.setPen(palette().color(QPalette::Text));
  layout.draw(&painter, at, formats);
  if (hasFocus() && cursorShown_) {
    const qsizetype cursor =
        model_.cursor() - viewStart_ + (preedit_.isEmpty() ? 0 : preeditCursor_);
    painter.setPen(palette().color(QPalette::Text));
    layout.drawCursor(&painter, at, static_cast<int>(cursor), 1);
  }
  painter.setClipping(false);
  if (hasFocus()) {
    painter.setPen(QColor::fromRgba(colours::kFocusBorder));
    // A one-pixel outline is drawn one pixel beyond the rectangle's width and height, so both are
    // reduced to keep it inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

// The width decides what fits and where right-to-left text is aligned, so the start and the layout
// are worked out again.
void EntryField::resizeEvent(QResizeEvent*) { changed(); }

void EntryField::focusInEvent(QFocusEvent* event) {
  restartBlink();
  update();
  QWidget::focusInEvent(event);
}

void EntryField::focusOutEvent(QFocusEvent* event) {
  // Leaving the field commits nothing of a preedit: it goes.
  if (!preedit_.isEmpty()) {
    preedit_.clear();
    preeditFormats_.clear();
    changed();
  }
  // This comes after changed(), which goes through restartBlink() and may touch the timer.
  blink_.stop();
  update();
  QWidget::focusOutEvent(event);
}

// ---- keys

bool EntryField::event(QEvent* event) {
  // Tab and Backtab are the window's (it gives the focus back to the entry).
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Paste) ||
        key->matches(QKeySequence::Cut) || key->matches(QKeySequence::Undo) ||
        key->matches(QKeySequence::Redo) || key->matches(QKeySequence::SelectAll)) {
      // Accepting the override makes Qt deliver the combination as a normal key press here, ahead
      // of any window shortcut on the same keys.
      event->accept();
      return true;
    }
  }
  return QWidget::event(event);
}

// Returns false, with the field untouched, when there is nothing to recall in that direction.
// Otherwise the text goes in through setText(), which puts the cursor at its end.
bool EntryField::recall(bool older) {
  std::optional<std::string> shownText =
      older ? owner_.recall_.older(model_.text().toStdString()) : owner_.recall_.newer();
  if (!shownText) return false;
  setText(QString::fromStdString(*shownText));
  return true;
}

// The switch deals first with keys that concern the owner: submitting, recalling and scrolling the
// log. A key that breaks out of it is tried as an editing command, and last as typed text.
void EntryField::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers();
  const bool control = (mods & Qt::ControlModifier) != 0;
  const bool shift = (mods & Qt::ShiftModifier) != 0;
  // Reports whether a handler took the key. With none set, the key goes on to the editing commands
  // below.
  auto scroll = [&](ScrollKey key) {
    if (!owner_.onScrollKey_) return false;
    owner_.onScrollKey_(key);
    return true;
  };
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A held key repeats the call; the first sends and empties the entry.
      if (owner_.onSubmitted_) owner_.onSubmitted_(model_.text().toStdString());
      return event->accept();
    case Qt::Key_Up:
    case Qt::Key_Down:
      // Arrows on the keypad carry their own modifier, which is masked out so that they recall
      // too. With Shift, Ctrl or Alt, the key is not a recall.
      if ((mods & ~Qt::KeypadModifier) != 0) break;
      // An open preedit is the input method's to step through.
      if (!hasPreedit()) recall(event->key() == Qt::Key_Up);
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
  const qsizetype c = model_.cursor();
  const qsizetype n = model_.text().size();
  if (event->matches(QKeySequence::Undo)) {
    undo();
  } else if (event->matches(QKeySequence::Redo)) {
    redo();
  } else if (event->matches(QKeySequence::Copy)) {
    copy();
  } else if (event->matches(QKeySequence::Cut)) {
    cut();
  } else if (event->matches(QKeySequence::Paste)) {
    paste();
  } else if (event->matches(QKeySequence::SelectAll)) {
    selectAll();
  } else if (event->matches(QKeySequence::MoveToNextChar) ||
             event->matches(QKeySequence::SelectNextChar)) {
    // An arrow without Shift closes the selection at its edge instead of moving by a character:
    // with 3 to 8 selected, right goes to 8 and left to 3, whichever end the cursor is on.
    if (model_.hasSelection() && !shift) {
      moveCursor(model_.selectionEnd());
    } else {
      moveCursor(nextGrapheme(c), shift);
    }
  } else if (event->matches(QKeySequence::MoveToPreviousChar) ||
             event->matches(QKeySequence::SelectPreviousChar)) {
    if (model_.hasSelection() && !shift) {
      moveCursor(model_.selectionStart());
    } else {
      moveCursor(previousGrapheme(c), shift);
    }
  } else if (event->matches(QKeySequence::MoveToNextWord) ||
             event->matches(QKeySequence::SelectNextWord)) {
    moveCursor(nextWord(c), shift);
  } else if (event->matches(QKeySequence::MoveToPreviousWord) ||
             event->matches(QKeySequence::SelectPreviousWord)) {
    moveCursor(previousWord(c), shift);
  } else if (event->matches(QKeySequence::MoveToStartOfLine) ||
             event->matches(QKeySequence::MoveToStartOfBlock) ||
             event->matches(QKeySequence::SelectStartOfLine) ||
             event->matches(QKeySequence::SelectStartOfBlock)) {
    moveCursor(0, shift);
  } else if (event->matches(QKeySequence::MoveToEndOfLine) ||
             event->matches(QKeySequence::MoveToEndOfBlock) ||
             event->matches(QKeySequence::SelectEndOfLine) ||
             event->matches(QKeySequence::SelectEndOfBlock)) {
    moveCursor(n, shift);
  } else if (event->matches(QKeySequence::DeleteStartOfWord)) {
    if (model_.hasSelection()) {
      deleteSelection();
    } else {
      // The model is moved directly, not through moveCursor(), which would copy the word about to
      // be deleted to PRIMARY. The other deleting keys below do the same.
      model_.moveTo(previousWord(c), true);
      deleteSelection();
    }
  } else if (event->matches(QKeySequence::DeleteEndOfWord)) {
    if (model_.hasSelection()) {
      deleteSelection();
    } else {
      model_.moveTo(nextWord(c), true);
      deleteSelection();
    }
  } else if (event->key() == Qt::Key_Backspace && !control) {
    if (!model_.hasSelection()) {
      // A character typed last goes alone; a cluster before it goes whole otherwise.
      qsizetype from = previousGrapheme(c);
      // For "e" with a combining accent, the cluster is 2 long and just the accent goes. When the
      // last unit is a low surrogate, as in many emoji, the whole cluster goes, since removing one
      // unit would split the pair.
      if (c > 0 && c - from > 1 && !model_.text()[c - 1].isLowSurrogate()) from = c - 1;
      model_.moveTo(from, true);
    }
    deleteSelection();
  } else if (event->matches(QKeySequence::Delete)) {
    if (!model_.hasSelection()) model_.moveTo(nextGrapheme(c), true);
    deleteSelection();
  } else {
    const QString text = event->text();
    // A surrogate pair is joined into one code point first, because half of it would not count as
    // printable. No text gives 0, which is not typable.
    const char32_t first = text.isEmpty() ? 0
                           : text.size() > 1 && text[0].isHighSurrogate()
                               ? QChar::surrogateToUcs4(text[0], text[1])
                               : text[0].unicode();
    // Format characters (joiners, direction marks) and private-use characters are not
    // "printable" to Qt, but people type them; Ctrl types nothing unless AltGr is held.
    const QChar::Category category = QChar::category(first);
    const bool typable = QChar::isPrint(first) || category == QChar::Other_Format ||
                         category == QChar::Other_PrivateUse;
    const bool typed = typable && (!control || (mods & Qt::AltModifier) != 0);
    // An ignored key is passed on to the parent widget.
    if (!typed) return event->ignore();
    insertText(text);
  }
  event->accept();
}

// ---- input methods

void EntryField::inputMethodEvent(QInputMethodEvent* event) {
  // A replacement with an empty commit string is an edit too: it deletes text.
  const bool edits = !event->commitString().isEmpty() || event->replacementLength() > 0;
  // A commit or a preedit takes the place of the selection, as typing does. An event with neither
  // leaves it alone.
  if ((edits || !event->preeditString().isEmpty()) && model_.hasSelection()) deleteSelection();
  if (edits) {
    const QString s = oneLine(event->commitString());
    // The replacement is relative to the cursor: at 10, a start of -3 and a length of 3 cover 7 to
    // 10. Both ends are held within the text.
    const qsizetype from =
        std::clamp<qsizetype>(model_.cursor() + event->replacementStart(), 0, model_.text().size());
    const qsizetype to = std::min(model_.text().size(), from + event->replacementLength());
    const QString removed = model_.text().mid(from, to - from);
    if (to > from) {
      model_.replace(from, to, s);
    } else {
      if (from != model_.cursor()) model_.moveTo(from);
      model_.insert(s);
    }
    tellAccessibility(from, removed, s);
  }
  preedit_ = event->preeditString();
  // The cursor stands at the preedit's end unless a cursor attribute below places it elsewhere.
  preeditCursor_ = static_cast<int>(preedit_.size());
  preeditFormats_.clear();
  for (const QInputMethodEvent::Attribute& a : event->attributes()) {
    if (a.type == QInputMethodEvent::Cursor) {
      preeditCursor_ = a.start;
    } else if (a.type == QInputMethodEvent::TextFormat) {
      QTextCharFormat format = qvariant_cast<QTextFormat>(a.value).toCharFormat();
      if (format.isValid()) {
        QTextLayout::FormatRange range;
        range.start = static_cast<int>(model_.cursor() - viewStart_) + a.start;
        range.length = a.length;
        range.format = format;
        preeditFormats_.push_back(range);
      }
    } else if (a.type == QInputMethodEvent::Selection && preedit_.isEmpty()) {
      model_.moveTo(a.start, false);
      model_.moveTo(a.start + a.length, true);
    }
  }
  changed();
  event->accept();
}

// Positions in the answers about the cursor, the anchor and the surrounding text all count from
// the same start, from. With the cursor at 1000 in a long text, the piece is 744 to 1256 and the
// cursor is reported as 256. A change to one of them must be made to all three.
QVariant EntryField::inputMethodQuery(Qt::InputMethodQuery query) const {
  const QString& t = model_.text();
  const qsizetype cursor = model_.cursor();
  // The surrounding text an input method sees: a bounded piece around the cursor.
  const qsizetype from = std::max<qsizetype>(0, cursor - kAround);
  const qsizetype to = std::min(t.size(), cursor + kAround);
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImFont:
      return font();
    case Qt::ImCursorRectangle: {
      // This method is const, but view() may have to build the cached layout.
      auto* self = const_cast<EntryField*>(this);
      const QTextLayout& layout = self->view();
      const qsizetype inView = cursor - viewStart_ + (preedit_.isEmpty() ? 0 : preeditCursor_);
      const double x = layout.lineAt(0).cursorToX(static_cast<int>(inView)) + units::kInnerMargin;
      const double top = (height() - QFontMetricsF(font()).height()) / 2.0;
      return QRectF(x, top, 1, QFontMetricsF(font()).height()).toAlignedRect();
    }
    case Qt::ImCursorPosition:
      return static_cast<int>(cursor - from);
    case Qt::ImAnchorPosition:
      // An anchor outside the piece is reported at its nearer edge, so the input method is given
      // no position beyond the text it sees.
      return static_cast<int>(std::clamp(model_.anchor(), from, to) - from);
    case Qt::ImSurroundingText:
      return t.mid(from, to - from);
    case Qt::ImCurrentSelection:
      return model_.selectedText().left(kSpan);
    case Qt::ImMaximumTextLength:
      return QVariant();
    case Qt::ImHints:
      return static_cast<int>(Qt::ImhNone);
    default:
      return QWidget::inputMethodQuery(query);
  }
}

// ---- the mouse and dropping

void EntryField::mousePressEvent(QMouseEvent* event) {
  const qsizetype at = positionAt(event->position().x());
  // Qt sends a third click as an ordinary press, so the timer started by the double click is what
  // tells it apart.
  if (event->button() == Qt::LeftButton && tripleClick_.isValid() &&
      tripleClick_.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval()) {
    // A third click selects everything.
    tripleClick_.invalidate();
    dragFrom_ = -1;
    selectAll();
  } else if (event->button() == Qt::LeftButton && model_.hasSelection() &&
             (event->modifiers() & Qt::ShiftModifier) == 0 && at > model_.selectionStart() &&
             at < model_.selectionEnd()) {
    // On the selection: a drag takes it along; a click without one places the cursor.
    dragStart_ = event->position().toPoint();
    dragFrom_ = -1;
  } else if (event->button() == Qt::LeftButton) {
    moveCursor(at, (event->modifiers() & Qt::ShiftModifier) != 0);
    // Taking the anchor instead of the clicked position lets a drag after Shift+click go on from
    // the old anchor. A value of -1 means that moving the mouse selects nothing.
    dragFrom_ = model_.anchor();
  } else if (event->button() == Qt::MiddleButton &&
             QGuiApplication::clipboard()->supportsSelection()) {
    // The cursor moves without selecting, so PRIMARY still holds its text when it is pasted on the
    // next line.
    moveCursor(at);
    paste(QClipboard::Selection);
  }
  event->accept();
}

void EntryField::mouseMoveEvent(QMouseEvent* event) {
  if (dragStart_ && (event->buttons() & Qt::LeftButton) != 0 &&
      (event->position().toPoint() - *dragStart_).manhattanLength() >=
          QGuiApplication::styleHints()->startDragDistance()) {
    // Cleared first, because the drag runs its own event loop and the button's release may not
    // come back to this widget.
    dragStart_.reset();
    dragSelection();
    return;
  }
  if ((event->buttons() & Qt::LeftButton) == 0 || dragFrom_ < 0) return;
  qsizetype at = positionAt(event->position().x());
  // Beyond an edge, the selection goes on a character at a time, and the field scrolls.
  if (event->position().x() < units::kInnerMargin) at = previousGrapheme(viewStart_);
  if (event->position().x() > width() - units::kInnerMargin) at = nextGrapheme(model_.cursor());
  // The selection is made again from the fixed end on each move, so it can shrink or turn to the
  // other side of where it began.
  model_.moveTo(dragFrom_, false);
  model_.moveTo(at, true);
  copyToSelection();
  changed();
}

void EntryField::mouseReleaseEvent(QMouseEvent* event) {
  // The button went down on the selection and no drag began, so this was a plain click: the cursor
  // goes there and the selection ends.
  if (dragStart_ && event->button() == Qt::LeftButton)
    moveCursor(positionAt(event->position().x()));
  dragStart_.reset();
  dragFrom_ = -1;
}

void EntryField::dragSelection() {
  auto* mime = new QMimeData;
  mime->setText(model_.selectedText());
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  // Place and text are noted before exec(), which returns after the drop; by then dropEvent() may
  // have changed this field.
  const qsizetype from = model_.selectionStart();
  const QString taken = model_.selectedText();
  dropMoved_ = false;
  const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
  // Moved elsewhere: the text leaves. (A move within the field was made by the drop.)
  if (done == Qt::MoveAction && !dropMoved_ && model_.text().mid(from, taken.size()) == taken) {
    model_.moveTo(from);
    model_.moveTo(from + taken.size(), true);
    deleteSelection();
  }
}

void EntryField::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The word (or the run of spaces) under the pointer, from boundary to boundary.
  const qsizetype at = positionAt(event->position().x());
  const qsizetype from = std::max<qsizetype>(0, at - kAround);
  const QString near = model_.text().mid(from, 2 * kAround);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, near);
  finder.setPosition(at - from);
  // In "one two" with the pointer at 5, the start is 4 and the end 7. A pointer already on a
  // boundary starts there. The finder gives -1 when it finds none, and the piece's own edges are
  // then used.
  qsizetype start = finder.isAtBoundary() ? at - from : finder.toPreviousBoundary();
  finder.setPosition(start < 0 ? 0 : start);
  qsizetype end = finder.toNextBoundary();
  if (start < 0) start = 0;
  if (end < 0) end = near.size();
  model_.moveTo(from + start, false);
  model_.moveTo(from + end, true);
  copyToSelection();
  // Moving the mouse before the second click is released leaves the word selected as it is.
  dragFrom_ = -1;
  tripleClick_.start();
  changed();
}

void EntryField::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasText()) event->acceptProposedAction();
}

void EntryField::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasText()) event->acceptProposedAction();
}

void EntryField::dropEvent(QDropEvent* event) {
  if (!event->mimeData()->hasText()) return;
  qsizetype at = positionAt(event->position().x());
  if (event->source() == this && event->dropAction() == Qt::MoveAction && model_.hasSelection()) {
    // The selection moved within the field: out of its place, into the new one.
    const qsizetype from = model_.selectionStart(), to = model_.selectionEnd();
    // Dropping the selection onto itself, edges included, changes nothing.
    if (at >= from && at <= to) return event->ignore();
    const QString taken = model_.selectedText();
    deleteSelection();
    // Removing the text shifts what follows it to the left: with 2 to 5 taken and a drop at 9, the
    // target becomes 6.
    if (at > to) at -= taken.size();
    // Tells dragSelection(), still waiting in exec(), that the text has already left its old
    // place.
    dropMoved_ = true;
  }
  moveCursor(at);
  insertText(event->mimeData()->text());
  event->acceptProposedAction();
  setFocus(Qt::MouseFocusReason);
}

// ---- the context menu

QMenu* EntryField::makeContextMenu() {
  // Each entry is enabled from the state at this moment, so the menu is built anew for each
  // request.
  auto* menu = new QMenu(this);
  auto add = [&](const QString& text, QKeySequence::StandardKey key, bool enabled, auto slot) {
    QAction* action = menu->addAction(text, this, slot);
    action->setShortcut(key);
    action->setEnabled(enabled);
    return action;
  };
  const bool selection = model_.hasSelection();
  const bool clipboard = !QGuiApplication::clipboard()->text().isEmpty();
  add(tr("&Undo"), QKeySequence::Undo, model_.canUndo(), [this] { undo(); });
  add(tr("&Redo"), QKeySequence::Redo, model_.canRedo(), [this] { redo(); });
  menu->addSeparator();
  add(tr("Cu&t"), QKeySequence::Cut, selection, [this] { cut(); });
  add(tr("&Copy"), QKeySequence::Copy, selection, [this] { copy(); });
  add(tr("&Paste"), QKeySequence::Paste, clipboard, [this] { paste(); });
  add(tr("Delete"), QKeySequence::UnknownKey, selection, [this] { deleteSelection(); });
  menu->addSeparator();
  add(tr("Select All"), QKeySequence::SelectAll, !model_.text().isEmpty(), [this] { selectAll(); });
  return menu;
}

void EntryField::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = makeContextMenu();
  // popup() returns while the menu is still open, so the menu deletes itself on closing; as a
  // child of the field it would otherwise stay until the field goes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

}  // namespace toolkit
