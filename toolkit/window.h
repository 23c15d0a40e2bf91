#pragma once

// The one top-level window: a title, the size asked for, one content widget, the program's
// icon, and the UI loop. It is made hidden and shown by showAndRun(), which runs the loop
// until the window is closed, the application quits or SIGINT or SIGTERM arrives.

#include <memory>
#include <string>

#include "base/result.h"
#include "toolkit/application.h"
#include "toolkit/geometry.h"
#include "toolkit/widget.h"

class QWidget;

namespace toolkit {

class Window {
 public:
  // Opens the display and makes the hidden window; the error is the display's own text.
  static base::Result<std::unique_ptr<Window>> create(Application& app, const std::string& title);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The size asked for, in device-independent units, where it fits the screen's available
  // area, else the largest that fits; the window is never smaller than its content's minimum
  // size plus the margin.
  void resize(Size units);
  void setContent(Widget* content);
  void showAndRun();

  // The top-level widget, for the toolkit's parts that act on the window (notifications).
  QWidget* qwidget() const;

 private:
  class Frame;
  Window(Application& app, const std::string& title);
  void applySize();

  Application& app_;
  Frame* frame_;
  Widget* content_ = nullptr;
  Size asked_{800, 600};
};

}  // namespace toolkit
