/*
 * Builds a chat client inside the calling process and takes it apart again. open() makes the
 * window, dials, sends the subscribe request, starts the reader thread and last attaches the
 * widgets and the paint filter. The reader and the submit handler share one connection, so the
 * destructor closes it and joins the reader before any member goes. The paint counters are plain
 * integers: the filter raises them on the UI thread, and waitPainted reads them there through
 * onUi.
 */
#include "tests/e2e/soak/chat_client.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>
#include <fstream>
#include <utility>
#include <vector>

#include "chat/conn.h"
#include "chat/open_connection.h"
#include "chat/reader.h"
#include "protocol/records.h"
#include "protocol/requests.h"
#include "window/log_view.h"
#include "window/submit.h"

namespace soak {

namespace {

// RTLD_NOLOAD brings in nothing new, and RTLD_NODELETE keeps a library mapped after its last
// dlclose, so the returned handles can be dropped.
void pinLoadedLibraries() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        // The main program is listed with an empty name and needs no pin.
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
          static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
        }
        return 0;
      },
      &names);
  // Outside the walk, which holds the loader's lock.
  for (const std::string& name : names)
    dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

InProcessClient::InProcessClient() = default;

InProcessClient::~InProcessClient() {
  // top is set just before the filter is installed, so null means open() never got that far.
  if (paints_.top != nullptr) QCoreApplication::instance()->removeEventFilter(&paints_);
  if (conn_) {
    // The close wakes the reader from its read; its last line goes nowhere, the loop is over.
    chat::closeConnection(*conn_);
    if (reader_.joinable()) reader_.join();
  }
  // Libraries loaded on the way (Qt's platform plugin and what it brings) may be unloaded as
  // the client goes; pinned, they stay, and the leak checker still knows their own allocations
  // by their names (they are on its list to ignore).
  pinLoadedLibraries();
}

std::optional<std::string> InProcessClient::open(uint16_t port) {
  auto created = toolkit::Window::create(app_, "orvik's tesk chat reader");
  if (!created) return "display error: " + created.error().text;
  window_ = std::move(*created);
  window_->resize({800, 600});
  logLabel_.setWrapping(true);
  scroll_.setMinSize({800, 400});

  auto opened = chat::openConnection({"localhost", port, "/chat/ws"},
                                     net::deadlineIn(std::chrono::seconds(45)));
  if (!opened) return "dial error: " + opened.error().text;
  conn_ = std::move(*opened);

  chat::sendMessage(*conn_, protocol::subscribeRequest());

  reader_ = std::thread([this] {
    chat::runReader(*conn_, [this](const chat::LogPiece& piece) {
      window::appendLogSafely(app_, scroll_, logLabel_, piece.text, piece.continued);
    });
  });

  chat::Conn& conn = *conn_;
  msgBox_.setOnSubmitted(window::makeSubmitHandler(
      [&conn](protocol::jsonMessage request) { chat::sendMessage(conn, std::move(request)); },
      msgBox_));
  content_ = std::make_unique<toolkit::BorderLayout>(&msgBox_, &scroll_);
  window_->setContent(content_.get());
  // Both pointers must be set before the filter goes in, since it dereferences them unchecked.
  paints_.top = window_->qwidget();
  paints_.entryWidget = msgBox_.qwidget();
  QCoreApplication::instance()->installEventFilter(&paints_);
  return std::nullopt;
}

bool InProcessClient::Paints::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    // isAncestorOf is false for the widget itself, hence the equality test. A paint inside the
    // entry raises both counters.
    if (w == top || top->isAncestorOf(w)) ++window;
    if (w == entryWidget || entryWidget->isAncestorOf(w)) ++entry;
  }
  return false;
}

bool InProcessClient::waitPainted(size_t after, bool entry, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool drawn = false;
    // False here means the loop has ended, so no further paint can come.
    if (!onUi([&] { drawn = (entry ? paints_.entry : paints_.window) > after; })) return false;
    if (drawn) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void InProcessClient::pressReturn() {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  // sendEvent delivers before it returns, so the stack event is fine and the submit handler has
  // already run.
  QCoreApplication::sendEvent(msgBox_.qwidget(), &press);
}

size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  // The second field counts pages: 2560 pages of 4096 bytes give 10485760. An unreadable file
  // gives 0.
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace soak
