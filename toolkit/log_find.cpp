/*
 * Runs an incremental text search over a label and shows its progress in a small box laid over the
 * view. Typing, stepping and appended text change or wake the search state and then queue a slice;
 * the slice advances the search, and showState() compares the current match with the one last
 * shown, scrolling and redrawing only when they differ. Highlights are not stored: the label asks
 * for them row by row through a callback that reads the same search state. The label's callbacks
 * capture this object, so the destructor clears them.
 */
#include "toolkit/log_find.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <vector>

#include "toolkit/fonts/fonts.h"
#include "toolkit/label.h"
#include "toolkit/scroll_view.h"
#include "toolkit/theme.h"

namespace toolkit {

namespace {

// Matches looked for in one row, at most: a row holds few characters, but they may be many.
constexpr size_t kRowMatches = 1024;

}  // namespace

// The needle's field: Enter and Shift+Enter step, Esc closes, Tab gives the focus back.
class LogFind::Field : public QLineEdit {
 public:
  Field(LogFind& owner, QWidget* parent) : QLineEdit(parent), owner_(owner) {
    setFont(textFont());
    setFrame(false);
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(QStringLiteral("Find"));
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // Without Shift the argument is true, which steps towards the start of the log.
        owner_.step((event->modifiers() & Qt::ShiftModifier) == 0);
        return event->accept();
      case Qt::Key_Escape:
        owner_.close();
        return event->accept();
      default:
        QLineEdit::keyPressEvent(event);
    }
  }
  // Returning true for either direction tells Qt the Tab key was dealt with, so focus does not
  // also move along the normal tab chain.
  bool focusNextPrevChild(bool) override {
    owner_.giveFocusBack();
    return true;
  }

 private:
  LogFind& owner_;
};

LogFind::LogFind(ScrollView& scroll, Label& label, QWidget* view)
    : QObject(view),
      scroll_(scroll),
      label_(label),
      view_(view),
      box_(new QFrame(view)),
      field_(new Field(*this, box_)),
      count_(new QLabel(box_)) {
  box_->setFont(textFont());  // and so its children's: no other font is looked up
  box_->setFrameShape(QFrame::Box);
  box_->setAutoFillBackground(true);
  // The entry's colours, from the application's palette, so that they follow the scheme.
  box_->setBackgroundRole(QPalette::Base);
  box_->setForegroundRole(QPalette::Text);
  auto* layout = new QHBoxLayout(box_);
  const int m = static_cast<int>(units::kMargin);
  layout->setContentsMargins(m, m, m, m);
  layout->setSpacing(m);
  layout->addWidget(field_, 1);
  layout->addWidget(count_);
  count_->setFont(textFont());
  box_->setFixedWidth(units::kFindFieldWidth);
  box_->adjustSize();
  box_->hide();
  view_->installEventFilter(this);

  // textEdited fires for the user's edits only, so the clear() in close() does not come back
  // through needleChanged().
  QObject::connect(field_, &QLineEdit::textEdited, this, [this] { needleChanged(); });
  auto* find = new QShortcut(
      QKeySequence(Qt::CTRL | Qt::Key_F), view_, [this] { open(); }, Qt::WindowShortcut);
  (void)find;
  for (bool shift : {false, true}) {
    const QKeySequence keys =
        shift ? QKeySequence(Qt::SHIFT | Qt::Key_F3) : QKeySequence(Qt::Key_F3);
    new QShortcut(
        keys, view_,
        [this, shift] {
          if (box_->isVisible()) step(!shift);
        },
        Qt::WindowShortcut);
  }
  // Appended text may hold new matches, so an active search is resumed; without a needle, appends
  // cost nothing here.
  label_.setOnAppend([this] {
    if (search_.active()) runLater();
  });
}

LogFind::~LogFind() {
  label_.setOnAppend(nullptr);
  label_.setHighlighter(nullptr);
}

void LogFind::open() {
  if (!box_->isVisible()) {
    QWidget* focused = QApplication::focusWidget();
    back_ = focused != field_ ? focused : nullptr;
    placeBox();
    box_->show();
    box_->raise();
  } else if (QApplication::focusWidget() != field_) {
    // The box is already open but focus has since moved elsewhere, so that newer place becomes the
    // one to return to.
    back_ = QApplication::focusWidget();
  }
  field_->setFocus(Qt::ShortcutFocusReason);
  field_->selectAll();
}

void LogFind::giveFocusBack() {
  if (back_ != nullptr && back_->isVisible()) {
    back_->setFocus(Qt::TabFocusReason);
  } else {
    field_->clearFocus();
  }
}

void LogFind::close() {
  if (!box_->isVisible()) return;
  // Read before hide(), because hiding a focused widget takes its focus away.
  const bool hadFocus = field_->hasFocus();
  box_->hide();
  field_->clear();
  search_.start({}, 0);
  shown_.reset();
  label_.setHighlighter(nullptr);
  if (hadFocus) giveFocusBack();
  scroll_.scrollToEnd();
}

void LogFind::step(bool towardsStart) {
  if (!search_.active()) return;
  towardsStart ? search_.previous() : search_.next();
  runLater();
}

void LogFind::needleChanged() {
  search_.start(field_->text().toStdString(), label_.text().size());
  // Forgetting the last shown match makes the new needle's first match count as a change, even at
  // the same span, so it is revealed.
  shown_.reset();
  count_->setText(search_.active() ? QStringLiteral("…") : QString());
  if (!search_.active()) {
    label_.setHighlighter(nullptr);
    return;
  }
  label_.setHighlighter([this](std::string_view text, const LogText::RowView& row,
                               std::vector<Label::Highlight>& out) {
    if (!search_.active() || row.pending) return;
    const Needle& needle = search_.needle();
    // A match may begin in an earlier row of the same wrapped line, so the search starts up to one
    // longest match before the row, but not before the line. With a row at byte 500 and a longest
    // match of 30, it starts at 470, or at 480 if the line begins there.
    const size_t back = std::min(row.row.begin - row.lineBegin, needle.maxMatchBytes());
    std::vector<TextSpan> found;
    findMatches(needle, text, row.row.begin - back, row.row.end, kRowMatches, found);
    const std::optional<TextSpan> current = search_.current();
    for (const TextSpan& m : found) {
      // Found in the stretch before the row and ending there, so nothing of it shows in this row.
      if (m.end <= row.row.begin) continue;
      out.push_back({m, current && *current == m});
    }
  });
  runLater();
}

// However many calls come before the timer fires, one slice is queued. The flag is cleared before
// the slice runs so that the slice can queue the next.
void LogFind::runLater() {
  if (queued_) return;
  queued_ = true;
  QTimer::singleShot(0, this, [this] {
    queued_ = false;
    runSlice();
  });
}

void LogFind::runSlice() {
  // Fetched afresh for each slice, since the text may change between slices.
  const std::string_view text = label_.text();
  // About 8 ms a slice: keys and frames run between slices.
  const bool more = search_.run(text, LogSearch::Clock::now() + std::chrono::milliseconds(8));
  showState();
  if (more) runLater();
}

void LogFind::showState() {
  if (std::optional<std::string> status = search_.status())
    count_->setText(QString::fromStdString(*status));
  const std::optional<TextSpan> current = search_.current();
  // Slices that leave the current match alone do not scroll, so the reader can move the view while
  // the search goes on.
  if (current != shown_) {
    shown_ = current;
    reveal();
    label_.refresh();
  }
}

void LogFind::reveal() {
  if (!shown_) return;
  const double rowHeight = label_.rowHeight();
  const QSize size = view_->size();
  // Twice: the rows that come into view are made exact, which may move the match's row.
  for (int round = 0; round < 2; ++round) {
    const double top = label_.rowTop(label_.rowOf(shown_->begin));
    const double offset = scroll_.offset();
    // Below the field, which covers the top of the view.
    const double shownFrom = offset + box_->height() + units::kMargin;
    if (top >= shownFrom && top + rowHeight <= offset + size.height()) return;
    // Centres the row: with a view 600 high, a row of 20 and top at 1000, the offset is 710 and
    // the row sits 290 below the view's top.
    const double want = top - (size.height() - rowHeight) / 2;
    scroll_.scrollTo(want);
    label_.settleView(scroll_.offset(), size.height());
  }
}

void LogFind::placeBox() {
  const int m = static_cast<int>(units::kMargin);
  box_->move(std::max(0, view_->width() - box_->width() - units::kScrollBarWidth - m), m);
}

// Only watches: the resize still reaches the view.
bool LogFind::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::Resize) placeBox();
  return QObject::eventFilter(watched, event);
}

}  // namespace toolkit
