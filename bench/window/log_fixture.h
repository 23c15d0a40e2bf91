#pragma once

// The chat window's log view with the real fonts on Qt's offscreen platform: the label in its
// scroll view, a view of 800 by 400 units as in the window, and the application object whose
// UI driver the appends go through.

// The toolkit's headers come before Qt's: run_queue.h has a member named "slots", which Qt's
// keyword macro of that name would turn into nothing.
#include "toolkit/application.h"
#include "toolkit/label.h"
#include "toolkit/scroll_view.h"
#include "window/log_view.h"

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <string>

#include "bench/window/log_lines.h"

namespace windowbench {

// Qt's application object on the offscreen platform, made once for the process: fonts,
// shaping and painting as in the window, without a display.
inline QApplication& offscreenQt() {
  static int argc = 1;
  static char name[] = "window-bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

struct LogView {
  LogView() : scroll(&label) {
    offscreenQt();
    label.setWrapping(true);
    scroll.setMinSize({800, 400});
    // The widgets exist as in the window, so every append also moves the scroll bar.
    scroll.qwidget()->resize(800, 400);
    scroll.qwidget()->show();
    scroll.setViewSize({800, 400});
  }

  void append(const std::string& line) {
    window::appendLogSafely(app, scroll, label, line);
    app.driver().runPending();
  }

  // Paints the view as the window does: the rows in view are made exact first.
  void paint(QImage& image) { scroll.qwidget()->render(&image); }

  toolkit::Application app;
  toolkit::Label label;
  toolkit::ScrollView scroll;
};

// The format of an opaque window's backing store on a 24-bit X screen.
inline QImage viewImage() { return QImage(800, 400, QImage::Format_RGB32); }

}  // namespace windowbench
