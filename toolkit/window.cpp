#include "toolkit/window.h"

#include <xcb/xcb.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "toolkit/attention.h"
#include "toolkit/runloop/quit_signals.h"
#include "toolkit/theme.h"

namespace toolkit {

namespace {

// Sets or clears the urgency hint of the X window of w in its WM_HINTS, keeping the other
// hints. (Qt's own alert only asks a window manager for attention, which it may not heed.)
void setUrgencyHint(QWidget* w, bool urgent) {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return;
  xcb_connection_t* c = x11->connection();
  const auto window = static_cast<xcb_window_t>(w->winId());
  constexpr uint32_t kHintWords = 9;  // ICCCM's WM_HINTS
  constexpr uint32_t kUrgency = 1u << 8;
  uint32_t hints[kHintWords] = {};
  xcb_get_property_cookie_t cookie =
      xcb_get_property(c, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, kHintWords);
  if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
    auto length = static_cast<size_t>(xcb_get_property_value_length(reply));
    std::memcpy(hints, xcb_get_property_value(reply), std::min(length, sizeof hints));
    std::free(reply);
  }
  hints[0] = urgent ? (hints[0] | kUrgency) : (hints[0] & ~kUrgency);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                      kHintWords, hints);
  xcb_flush(c);
}

// While work keeps coming, the loop looks at the queue again this long after it ran dry,
// rather than asking to be woken: a wake-up costs the posting thread an event and a system
// call, which on a fast stream is one for every read of the connection (some 10,000 in a
// stream of 2M messages) and a tenth of the reader's time.
constexpr int kDrainAgainMs = 1;

// Runs what the other threads queued for the UI thread. Whatever was queued meanwhile waits
// for another turn of the loop, after the input and the drawing that came first; when nothing
// was, the loop looks again shortly, and asks to be woken only once a look finds nothing.
void drain(Application& app) {
  RunQueue& queue = app.driver().queue();
  if (app.driver().runPending() > 0 && queue.empty()) {
    QTimer::singleShot(kDrainAgainMs, Qt::PreciseTimer, qApp, [&app] { drain(app); });
    return;
  }
  if (!queue.readyToWait()) {
    QMetaObject::invokeMethod(
        qApp, [&app] { drain(app); }, Qt::QueuedConnection);
  }
}

// The size asked for where it fits the screen's available area (the screen less its panels),
// else the largest that fits; never below the minimum, even where the screen is smaller.
QSize fitSize(QSize asked, QSize min, QSize available) {
  if (available.isValid()) asked = asked.boundedTo(available);
  return asked.expandedTo(min);
}

}  // namespace

class Window::Frame : public QWidget {
 public:
  explicit Frame(Application& app) : app_(app) {
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
  }
  Widget* content = nullptr;

 protected:
  bool event(QEvent* e) override {
    if (e->type() == attentionEvent()) {
      if (!urgent_ && !isActiveWindow()) {
        urgent_ = true;
        setUrgencyHint(this, true);
        QApplication::alert(this, 0);  // for window managers that take the request instead
      }
      return true;
    }
    if (e->type() == QEvent::WindowActivate && urgent_) {
      urgent_ = false;
      setUrgencyHint(this, false);
    }
    return QWidget::event(e);
  }
  void closeEvent(QCloseEvent* event) override {
    // What is still queued, and whatever comes later, is dropped.
    app_.driver().queue().close();
    event->accept();
  }
  void resizeEvent(QResizeEvent*) override {
    if (content == nullptr) return;
    // A window manager may still give less than the minimum: the content keeps its minimum
    // and is cut off at the window's edge.
    Size min = content->minSize();
    auto m = static_cast<int>(units::kMargin);
    int w = std::max(width() - 2 * m, static_cast<int>(std::ceil(min.width)));
    int h = std::max(height() - 2 * m, static_cast<int>(std::ceil(min.height)));
    content->qwidget()->setGeometry(m, m, w, h);
  }
  // Tab gives the focus to the entry, the only widget that takes it.
  bool focusNextPrevChild(bool) override {
    if (auto* entry = findChild<QWidget*>(QStringLiteral("entry")))
      entry->setFocus(Qt::TabFocusReason);
    return true;
  }

 private:
  Application& app_;
  bool urgent_ = false;
};

base::Result<std::unique_ptr<Window>> Window::create(Application& app, const std::string& title) {
  if (base::Status display = app.openDisplay(); !display) return display.error();
  return std::unique_ptr<Window>(new Window(app, title));
}

Window::Window(Application& app, const std::string& title) : app_(app), frame_(new Frame(app)) {
  // Screen readers see the window as a frame named by its title (a plain widget is a
  // "filler" to them).
  static const bool factoryInstalled = [] {
    QAccessible::installFactory([](const QString&, QObject* object) -> QAccessibleInterface* {
      if (auto* frame = dynamic_cast<Frame*>(object))
        return new QAccessibleWidget(frame, QAccessible::Window);
      return nullptr;
    });
    return true;
  }();
  (void)factoryInstalled;
  frame_->setWindowTitle(QString::fromStdString(title));
  QIcon icon;
  icon.addFile(QStringLiteral(":/icons/tesk-chat-48.png"));
  icon.addFile(QStringLiteral(":/icons/tesk-chat-256.png"));
  frame_->setWindowIcon(icon);
  applySize();
}

Window::~Window() { delete frame_; }

QWidget* Window::qwidget() const { return frame_; }

void Window::resize(Size units) {
  asked_ = units;
  applySize();
}

void Window::setContent(Widget* content) {
  content_ = content;
  frame_->content = content;
  if (content_ != nullptr) content_->qwidget()->setParent(frame_);
  applySize();
}

void Window::applySize() {
  Size min{0, 0};
  if (content_ != nullptr) {
    Size c = content_->minSize();
    min = {c.width + 2 * units::kMargin, c.height + 2 * units::kMargin};
  }
  int minW = static_cast<int>(std::ceil(min.width));
  int minH = static_cast<int>(std::ceil(min.height));
  if (content_ != nullptr) frame_->setMinimumSize(minW, minH);
  frame_->resize(fitSize(
      {static_cast<int>(std::lround(asked_.width)), static_cast<int>(std::lround(asked_.height))},
      {minW, minH}, frame_->screen() ? frame_->screen()->availableGeometry().size() : QSize()));
}

void Window::showAndRun() {
  RunQueue& queue = app_.driver().queue();
  {
    // The signals are the loop's once the window shows: from then on they end it.
    QuitSignals quitSignals([this] { app_.quit(); }, app_.onQuitStalled());
    queue.setWaker([this] {
      QMetaObject::invokeMethod(
          qApp, [this] { drain(app_); }, Qt::QueuedConnection);
    });
    // What was queued before the loop runs first.
    QMetaObject::invokeMethod(
        qApp, [this] { drain(app_); }, Qt::QueuedConnection);
    frame_->show();
    if (!app_.quitRequested()) QApplication::exec();
    queue.close();
  }
  frame_->hide();
}

}  // namespace toolkit
