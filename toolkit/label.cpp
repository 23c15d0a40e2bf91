#include "toolkit/label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "toolkit/attention.h"
#include "toolkit/fonts/font_wrapper.h"
#include "toolkit/frame_log.h"
#include "toolkit/log_links.h"
#include "toolkit/log_unread.h"
#include "toolkit/palette.h"
#include "toolkit/theme.h"

namespace toolkit {

// The label on screen: it draws the rows in view of its scroll view, which it fills.
class Label::View : public QWidget {
 public:
  explicit View(Label& label) : label_(label) {
    setFocusPolicy(Qt::NoFocus);
    // Qt then does not clear the widget before painting, so paintRows has to fill the whole
    // exposed rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  Label& label() { return label_; }

  // Asks for a frame. Frames are spaced at least four times what the last one cost (and a
  // sixtieth of a second): a stream of appends, each of which asks for one, then leaves the
  // UI thread most of its time to take them in, and the last frame follows the last append
  // within that gap. A frame asked for now (the one that shows a long line wrapped to its end)
  // is drawn at once, and one that waits is drawn with it.
  void requestFrame(bool now = false) {
    if (now) {
      framePending_ = false;
      ++framesAsked_;
      frameNow();
      return;
    }
    if (framePending_) return;
    const qint64 gap = std::clamp<qint64>(4 * lastFrameCost_, kMinFrameGap, kMaxFrameGap);
    const qint64 since = lastFrame_.isValid() ? lastFrame_.nsecsElapsed() : gap;
    if (since >= gap) {
      frameNow();
      return;
    }
    framePending_ = true;
    const int waitMs = static_cast<int>((gap - since + 999'999) / 1'000'000);
    const uint64_t asked = ++framesAsked_;
    QTimer::singleShot(waitMs, Qt::PreciseTimer, this, [this, asked] {
      if (asked != framesAsked_) return;
      framePending_ = false;
      frameNow();
    });
  }

 protected:
  // A paint of the whole label is a frame: the rows in view are settled first and drawn at the
  // view's offset. A paint of a part of it (the scroll bar drawn over it changed, a window
  // moved off it) draws that part as the last frame did, at its offset, and settles nothing:
  // settling there would move the bar, whose repaint asks for the part under it again, and so
  // on at every turn of the loop, outside the frames' spacing.
  void paintEvent(QPaintEvent* event) override {
    const bool frame = !drawnOffset_ || event->rect().contains(rect());
    const auto start = std::chrono::steady_clock::now();
    QElapsedTimer cost;
    cost.start();
    paintRows(event, frame);
    if (!frame) return;
    frameAsked_ = false;
    lastFrameCost_ = cost.nsecsElapsed();
    lastFrame_.start();
    if (frameLogOn()) {
      // The frame's work began with the settling that asked for it.
      const double rowHeight = std::max(1, label_.rowHeight_);
      logFrame({.start = settled_ ? settleStart_ : start,
                .cost = std::chrono::nanoseconds(lastFrameCost_ + settleCost_),
                .topRow = static_cast<uint64_t>(std::max(0.0, label_.offset_ / rowHeight)),
                .viewRows = static_cast<uint64_t>(std::ceil(height() / rowHeight)),
                .rows = label_.text_.rowCount(),
                .wrapping = label_.wrappingLongLines()});
      settled_ = false;
      settleCost_ = 0;
    }
  }

 private:
  static constexpr qint64 kMinFrameGap = 1'000'000'000 / 60;
  static constexpr qint64 kMaxFrameGap = 100'000'000;

  // The rows in view are settled before the frame is asked for, not only as it is drawn: what
  // that changes beside the label (its scroll view's bar) is then drawn in the same frame,
  // not in one of its own after it.
  // Once a frame is asked for, the appends before it is drawn ask for nothing more: its paint
  // settles the rows as they then stand (a view not drawn at all, hidden, settles once).
  void frameNow() {
    if (frameAsked_) return;
    frameAsked_ = true;
    if (!settling_ && label_.beforePaint_) {
      settling_ = true;
      const auto start = std::chrono::steady_clock::now();
      label_.beforePaint_();
      if (frameLogOn()) {
        if (!settled_) settleStart_ = start;
        settled_ = true;
        settleCost_ += std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
      }
      settling_ = false;
    }
    update();
  }

  void paintRows(QPaintEvent* event, bool frame) {
    if (frame) {
      if (label_.beforePaint_) label_.beforePaint_();
      drawnOffset_ = label_.offset_;
    }
    const double offset = *drawnOffset_;
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    if (label_.fonts_ == nullptr || label_.wrapper_ != label_.fonts_.get()) return;
    painter.setPen(palette().color(QPalette::WindowText));
    const double rowHeight = label_.rowHeight_;
    const double top = offset + event->rect().top() - units::kInnerMargin;
    const double bottom = offset + event->rect().bottom() + 1 - units::kInnerMargin;
    auto first = static_cast<uint64_t>(std::max(0.0, std::floor(top / rowHeight)));
    auto last = static_cast<uint64_t>(std::max(0.0, std::ceil(bottom / rowHeight)));
    const std::string_view text = label_.text();
    // A row that does not begin its line (a wrapped row), and every row of a line that a line
    // break inside received text began, carries a quiet mark in the left margin, so that what
    // it holds, a time stamp and a name too, cannot pass for a new message.
    QColor mark = palette().color(QPalette::WindowText);
    mark.setAlpha(80);
    std::vector<Highlight> highlights;
    label_.text_.forEachRow(first, last, [&](const LogText::RowView& row) {
      double y = units::kInnerMargin + static_cast<double>(row.index) * rowHeight - offset;
      if (!row.pending &&
          (row.row.begin != row.lineBegin || label_.text_.continuesPiece(row.lineBegin)))
        painter.fillRect(QRectF(3, y + rowHeight / 4, 2, rowHeight / 2), mark);
      highlights.clear();
      if (label_.highlighter_) label_.highlighter_(text, row, highlights);
      for (const Highlight& h : highlights) markSpan(painter, text, row, y, h.span, h.current);
      label_.fonts_->drawRow(painter, QPointF(units::kInnerMargin, y), text, row);
      if (label_.underline_) markSpan(painter, text, row, y, *label_.underline_, std::nullopt);
      if (label_.ruleAt_ && *label_.ruleAt_ < text.size() && row.row.begin == *label_.ruleAt_ &&
          row.lineBegin == row.row.begin) {
        painter.fillRect(QRectF(0, y - units::kUnreadRule / 2.0, width(), units::kUnreadRule),
                         QColor::fromRgba(colours::kUnreadRule));
      }
    });
  }

  // The part of span on row: a highlight behind the text, current or not, or (no highlight) a
  // line under it.
  void markSpan(QPainter& painter, std::string_view text, const LogText::RowView& row, double y,
                TextSpan span, std::optional<bool> current) {
    if (row.pending || span.end <= row.row.begin || span.begin >= row.row.end) return;
    const FontWrapper& fonts = *label_.fonts_;
    const auto [a, b] = fonts.spanX(text, row, span.begin, span.end);
    const double left = units::kInnerMargin + a;
    if (!current) {
      const double under = y + label_.rowHeight_ - 2;
      painter.fillRect(QRectF(left, under, b - a, 1), palette().color(QPalette::WindowText));
      return;
    }
    painter.fillRect(
        QRectF(left, y, b - a, label_.rowHeight_),
        QColor::fromRgba(*current ? currentColours().findCurrent : currentColours().findMatch));
  }

  Label& label_;
  std::optional<double> drawnOffset_;  // the offset of the last frame
  QElapsedTimer lastFrame_;
  qint64 lastFrameCost_ = 0;
  bool framePending_ = false;
  uint64_t framesAsked_ = 0;  // a frame that waits is drawn only if it is the last asked for
  // For the frame log: the settling since the last frame, when it began and what it cost.
  bool settled_ = false;
  std::chrono::steady_clock::time_point settleStart_;
  qint64 settleCost_ = 0;
  bool settling_ = false;
  bool frameAsked_ = false;  // by frameNow, and not drawn yet
};

namespace {

// The log's text for screen readers: read-only text that cannot be selected.
class LogAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  LogAccessible(QWidget* widget, Label& label)
      : QAccessibleWidget(widget, QAccessible::StaticText), label_(label) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return QStringLiteral("Chat log");
    if (t == QAccessible::Value) {
      const uint64_t length = label_.utf16Length();
      // The end of the log (a unit less, for a character cut in two at the start).
      return text(static_cast<int>(length >= Label::kReadable ? length - Label::kReadable + 1 : 0),
                  static_cast<int>(length));
    }
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.selectable = false;
    s.focusable = false;
    return s;
  }

  void selection(int, int* start, int* end) const override { *start = *end = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QString text(int start, int end) const override {
    if (start < 0 || end <= start) return {};
    const std::string_view bytes =
        label_.utf16Range(static_cast<uint64_t>(start), static_cast<uint64_t>(end));
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }
  int characterCount() const override {
    return static_cast<int>(std::min<uint64_t>(label_.utf16Length(), INT32_MAX));
  }
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* start, int* end) const override {
    *start = *end = offset;
    return {};
  }

 private:
  Label& label_;
};

QAccessibleInterface* logAccessibleFactory(const QString&, QObject* object);

}  // namespace

namespace {

QAccessibleInterface* logAccessibleFactory(const QString&, QObject* object) {
  // Qt asks the factory about other objects too; null leaves those to its other factories.
  if (auto* view = dynamic_cast<Label::View*>(object))
    return new LogAccessible(view, view->label());
  return nullptr;
}

}  // namespace

Label::Label(std::string text) { text_.setText(std::move(text)); }

bool Label::countUtf16() {
  const std::string_view all = text_.text();
  size_t cut = std::min(all.size(), utf16_.bytes() + kCountSlice);
  // A slice ends where a character starts, so that the part counted holds whole characters.
  for (int back = 0;
       cut < all.size() && back < 3 && (static_cast<unsigned char>(all[cut]) & 0xC0) == 0x80;
       ++back)
    --cut;
  utf16_.append(all.substr(utf16_.bytes(), cut - utf16_.bytes()));
  if (utf16_.bytes() == all.size()) return true;
  if (!countQueued_ && made()) {
    countQueued_ = true;
    QTimer::singleShot(0, qwidget(), [this] {
      countQueued_ = false;
      if (countUtf16()) tellUntold();
    });
  }
  return false;
}

uint64_t Label::utf16Length() {
  countUtf16();
  return utf16_.units();
}

std::string_view Label::utf16Range(uint64_t start, uint64_t end) {
  countUtf16();
  const std::string_view counted = text_.text().view().substr(0, utf16_.bytes());
  end = std::min({end, utf16_.units(), start + kReadable});
  if (start >= end) return {};
  const size_t from = utf16_.byteOf(counted, start);
  const size_t to = utf16_.byteOf(counted, end);
  return counted.substr(from, to - from);
}

void Label::tellUntold() {
  if (!untold_) return;
  // Where the untold text begins in units: the units counted less those after it.
  Utf16Index after;
  after.append(text_.text().view().substr(*untold_));
  const uint64_t at = utf16_.units() - after.units();
  untold_.reset();
  if (!made() || !QAccessible::isActive()) return;
  std::string_view told = utf16Range(at, at + kReadable);
  if (told.empty()) return;
  QString inserted = QString::fromUtf8(told.data(), static_cast<qsizetype>(told.size()));
  QAccessibleTextInsertEvent event(qwidget(), static_cast<int>(std::min<uint64_t>(at, INT32_MAX)),
                                   inserted);
  QAccessible::updateAccessibility(&event);
}

Label::~Label() = default;

QWidget* Label::makeWidget() {
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(logAccessibleFactory);
    return true;
  }();
  (void)factoryInstalled;
  auto* view = new View(*this);
  new LogLinks(*this, view);   // the links under the pointer; the view owns them
  new LogUnread(*this, view);  // the rule over what came while the window was away
  return view;
}

void Label::setText(std::string text) {
  if (fonts_ != nullptr) fonts_->forget();
  utf16_.clear();
  untold_.reset();
  text_.setText(std::move(text));
  wrapLater();
  refresh();
}

void Label::wrapLater() {
  if (wrapQueued_ || !made() || !text_.wrapping()) return;
  wrapQueued_ = true;
  QTimer::singleShot(0, qwidget(), [this] {
    wrapQueued_ = false;
    // A slice of about 8 ms: keys, signals and frames run between slices.
    text_.wrapSlice(std::chrono::steady_clock::now() + std::chrono::milliseconds(8));
    // The frame that shows the line's last rows waits for nothing: nothing more is to come.
    if (!text_.wrapping() || !holdingFrames()) {
      static_cast<View*>(qwidget())->requestFrame(!text_.wrapping());
    }
    wrapLater();
  });
}

void Label::appendText(std::string_view piece, std::span<const base::ByteRange> continued) {
  const size_t start = text_.text().size();
  const bool wasWrapping = text_.wrapping();
  text_.append(piece, continued);
  if (!wasWrapping && text_.wrapping())
    holdFramesUntil_ = std::chrono::steady_clock::now() + kHeldFrames;
  wrapLater();
  if (onAppend_) onAppend_();
  if (!made()) return;
  QWidget* top = qwidget()->window();
  // A line that arrives while the window is not active asks for the user's attention.
  if (top->isVisible() && !top->isActiveWindow()) {
    QEvent attention(attentionEvent());
    QCoreApplication::sendEvent(top, &attention);
  }
  // Screen readers are told what came, at its place in characters: of a long piece, its
  // first kReadable units, which they can read on from. The units are counted only while one
  // listens: one that began to on a long log is told once the log before is counted, of all
  // that came since.
  if (!QAccessible::isActive()) return;
  if (!untold_) untold_ = start;
  if (countUtf16()) tellUntold();
}

void Label::setWrapping(bool on) {
  wrapping_ = on;
  layOut();
}

void Label::setTextSize(float size) {
  if (size == textSize_) return;
  const float before = textSize_;
  textSize_ = size;
  if (fonts_ == nullptr || wrapper_ != fonts_.get()) return;  // made at this size when needed
  // The new wrapper's characters are as much wider as the size is larger: the layout takes
  // that as a new width, and costs what is in view. The old wrapper goes once nothing refers
  // to it.
  auto fonts = std::make_unique<FontWrapper>(size);
  fonts->setRedraw([this] { redrawNow(); });
  wrapper_ = fonts.get();
  rowHeight_ = fonts->rowHeight();
  text_.setScaledWrapper(wrapper_, static_cast<double>(size) / before);
  layOut();
  fonts_ = std::move(fonts);
  refresh();
}

bool Label::holdingFrames() const {
  return text_.wrapping() && std::chrono::steady_clock::now() < holdFramesUntil_;
}

void Label::refresh() {
  if (!made()) return;
  // Drawn by the slice that ends the hold or the wrapping.
  if (holdingFrames()) return;
  static_cast<View*>(qwidget())->requestFrame();
}

void Label::redrawNow() {
  // Emoji images that a frame lacked: they come once a burst, so they wait for no frame gap.
  if (made()) qwidget()->update();
}

// The label does not own wrapper, which has to outlive its use here.
void Label::setWrapper(const LineWrapper* wrapper, int rowHeight) {
  wrapper_ = wrapper;
  rowHeight_ = rowHeight;
  layOut();
}

const LineWrapper& Label::wrapper() {
  if (wrapper_ == nullptr) {
    fonts_ =
        textSize_ > 0 ? std::make_unique<FontWrapper>(textSize_) : std::make_unique<FontWrapper>();
    fonts_->setRedraw([this] { redrawNow(); });
    wrapper_ = fonts_.get();
    rowHeight_ = fonts_->rowHeight();
  }
  return *wrapper_;
}

void Label::layOut() {
  if (wrapper_ == nullptr && width_ <= 0) return;  // no fonts are needed before a width
  float wrapWidth = wrapping_ ? static_cast<float>(std::max(0.0, width_ - 2 * units::kInnerMargin))
                              : std::numeric_limits<float>::infinity();
  text_.setLayout(&wrapper(), wrapWidth);
  wrapLater();
}

void Label::setWidth(double width) {
  if (width == width_) return;
  width_ = width;
  layOut();
}

uint64_t Label::rowCount() {
  layOut();
  return text_.rowCount();
}

std::string_view Label::rowText(uint64_t i) {
  layOut();
  text_.makeExact(i, i + 1);
  return text_.rowText(i);
}

int Label::rowHeight() {
  wrapper();
  return rowHeight_;
}

double Label::contentHeight() {
  layOut();
  return static_cast<double>(text_.rowCount()) * rowHeight() + 2 * units::kInnerMargin;
}

double Label::settleView(double offset, double height, double* above) {
  layOut();
  const double rowH = rowHeight();
  double top = std::max(0.0, std::floor((offset - units::kInnerMargin) / rowH));
  double bottom = std::max(0.0, std::ceil((offset + height - units::kInnerMargin) / rowH));
  int64_t rowsAbove = 0;
  const int64_t gained =
      text_.makeExact(static_cast<uint64_t>(top), static_cast<uint64_t>(bottom), &rowsAbove);
  if (above != nullptr) *above = static_cast<double>(rowsAbove) * rowH;
  return static_cast<double>(gained) * rowH;
}

Label::Anchor Label::anchorAt(double offset) {
  layOut();
  const double rowH = rowHeight();
  const double row = std::max(0.0, std::floor((offset - units::kInnerMargin) / rowH));
  if (text_.rowCount() == 0) return {};
  const auto index = std::min(static_cast<uint64_t>(row), text_.rowCount() - 1);
  return {text_.row(index).begin, offset - units::kInnerMargin - static_cast<double>(index) * rowH};
}

double Label::offsetOf(const Anchor& anchor) {
  layOut();
  return units::kInnerMargin + static_cast<double>(text_.rowOfByte(anchor.byte)) * rowHeight() +
         anchor.within;
}

void Label::setViewOffset(double offset) {
  if (offset == offset_) return;
  offset_ = offset;
  refresh();
}

void Label::setHighlighter(Highlighter highlighter) {
  highlighter_ = std::move(highlighter);
  refresh();
}

void Label::setUnderline(std::optional<TextSpan> span) {
  if (span == underline_) return;
  underline_ = span;
  refresh();
}

void Label::setRuleAt(std::optional<size_t> lineBegin) {
  if (lineBegin == ruleAt_) return;
  ruleAt_ = lineBegin;
  refresh();
}

std::optional<Label::Hit> Label::hitAt(double x, double y) {
  if (fonts_ == nullptr || wrapper_ != fonts_.get() || rowHeight_ <= 0) return std::nullopt;
  const double top = offset_ + y - units::kInnerMargin;
  if (top < 0) return std::nullopt;
  const auto index = static_cast<uint64_t>(top / rowHeight_);
  if (index >= text_.rowCount()) return std::nullopt;
  std::optional<Hit> hit;
  text_.forEachRow(index, index + 1, [&](const LogText::RowView& row) {
    if (row.pending) return;
    const size_t byte = fonts_->byteAt(text_.text(), row, x - units::kInnerMargin);
    if (byte < row.row.end) hit = Hit{byte, row.lineBegin, row.lineEnd};
  });
  return hit;
}

uint64_t Label::rowOf(size_t byte) {
  layOut();
  return text_.rowOfByte(byte);
}

// The width covers only the margins, so long rows do not widen the label; the height follows the
// current layout and can change as estimated rows become exact.
Size Label::minSize() { return {2 * units::kInnerMargin, static_cast<float>(contentHeight())}; }

}  // namespace toolkit
