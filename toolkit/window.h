#pragma once

// The one top-level window: a title, the size asked for, one content widget, and the UI loop.
// It is made hidden and shown by showAndRun(), which runs the loop until the window is
// closed, the application quits or SIGINT or SIGTERM arrives.

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "toolkit/application.h"
#include "toolkit/fonts.h"
#include "toolkit/widget.h"

struct GLFWwindow;
struct ImGuiContext;

namespace toolkit {

class Window {
 public:
  // Opens the display and makes the hidden window; the error is the display's own text.
  static base::Result<std::unique_ptr<Window>> create(Application& app, const std::string& title);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The size asked for, in device-independent units; the window is never smaller than its
  // content's minimum size plus the margin.
  void resize(Size units);
  void setContent(Widget* content);
  void showAndRun();

  float scale() const { return theme_.scale; }

 private:
  // Input as GLFW reports it, replayed into the editor in order between frames.
  struct InputEvent {
    enum Kind { Key, Char, MouseButton, Scroll, CursorEnter, Focus } kind;
    int a = 0;  // key, character, button, entered or focused
    int b = 0;  // scancode
    int action = 0;
    int mods = 0;
    double x = 0;
    double y = 0;
  };

  Window(Application& app, GLFWwindow* window, float scale);
  void applySize();
  void layout();
  void handleEvents();
  void handleKey(const InputEvent& e);
  void feedEditor(const InputEvent& e);
  // A frame that is not presented only lets the editor take the input fed so far.
  void drawFrame(bool present = true);
  void settleFocus();
  void requestFrames(int frames);
  bool keyHeld() const;
  Widget* focusableWidget(Widget& root);
  void installCallbacks();
  static const char* clipboardText(void* window);

  Application& app_;
  GLFWwindow* window_;
  ImGuiContext* imgui_ = nullptr;
  std::unique_ptr<TextFont> font_;
  Theme theme_;
  Widget* content_ = nullptr;
  Size asked_{800, 600};
  int framesToDraw_ = 0;
  int inputSinceFrame_ = 0;
  std::vector<InputEvent> events_;
  std::string pasted_;
};

}  // namespace toolkit
