#include "toolkit/window.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "toolkit/frame.h"
#include "toolkit/line_breaks.h"
#include "toolkit/quit_signals.h"

namespace toolkit {

namespace {

// GLFW reports errors through a callback without user data; the last text is kept here for
// the failure that create() returns.
std::mutex gErrorMutex;
std::string gLastError;

void onGlfwError(int /*code*/, const char* description) {
  std::lock_guard lock(gErrorMutex);
  gLastError = description != nullptr ? description : "unknown error";
}

std::string lastGlfwError(const char* fallback) {
  std::lock_guard lock(gErrorMutex);
  return gLastError.empty() ? fallback : gLastError;
}

Window* owner(GLFWwindow* w) { return static_cast<Window*>(glfwGetWindowUserPointer(w)); }

bool isModifier(int key) {
  return key == GLFW_KEY_LEFT_SHIFT || key == GLFW_KEY_RIGHT_SHIFT ||
         key == GLFW_KEY_LEFT_CONTROL || key == GLFW_KEY_RIGHT_CONTROL ||
         key == GLFW_KEY_LEFT_ALT || key == GLFW_KEY_RIGHT_ALT || key == GLFW_KEY_LEFT_SUPER ||
         key == GLFW_KEY_RIGHT_SUPER;
}

// Frames drawn after input, so the editor settles (hover, focus, activation).
constexpr int kFramesAfterInput = 3;

}  // namespace

base::Result<std::unique_ptr<Window>> Window::create(Application& app, const std::string& title) {
  glfwSetErrorCallback(onGlfwError);
  if (glfwInit() != GLFW_TRUE) return base::Error(lastGlfwError("cannot open the display"));
  float scale = 1;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
    float sx = 1, sy = 1;
    glfwGetMonitorContentScale(monitor, &sx, &sy);
    if (sx > 0) scale = sx;
  }
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  GLFWwindow* w =
      glfwCreateWindow(static_cast<int>(std::lround(800 * scale)),
                       static_cast<int>(std::lround(600 * scale)), title.c_str(), nullptr, nullptr);
  if (w == nullptr) {
    std::string text = lastGlfwError("cannot create the window");
    glfwTerminate();
    return base::Error(text);
  }
  return std::unique_ptr<Window>(new Window(app, w, scale));
}

Window::Window(Application& app, GLFWwindow* window, float scale) : app_(app), window_(window) {
  glfwSetWindowUserPointer(window_, this);
  glfwMakeContextCurrent(window_);
  glfwSwapInterval(1);

  IMGUI_CHECKVERSION();
  imgui_ = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // the program keeps no files
  io.LogFilename = nullptr;
  io.ConfigInputTextCursorBlink = false;  // a blinking cursor would draw frames while idle
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.ScaleAllSizes(scale);
  style.WindowPadding = ImVec2(0, 0);
  style.WindowBorderSize = 0;
  style.FrameRounding = 3 * scale;
  style.FrameBorderSize = 1;
  style.Colors[ImGuiCol_WindowBg] = ImGui::ColorConvertU32ToFloat4(colours::kBackground);
  style.Colors[ImGuiCol_FrameBg] = ImGui::ColorConvertU32ToFloat4(colours::kInputBackground);
  style.Colors[ImGuiCol_FrameBgHovered] = ImGui::ColorConvertU32ToFloat4(colours::kInputBackground);
  style.Colors[ImGuiCol_FrameBgActive] = ImGui::ColorConvertU32ToFloat4(colours::kInputBackground);
  style.Colors[ImGuiCol_Text] = ImGui::ColorConvertU32ToFloat4(colours::kForeground);

  font_ = std::make_unique<TextFont>(*io.Fonts, chooseTextFaces(), units::kTextSize * scale);
  io.FontDefault = font_->font();
  theme_.scale = scale;
  theme_.measure = &font_->measure();

  ImGui_ImplGlfw_InitForOpenGL(window_, false);
  ImGui_ImplOpenGL3_Init("#version 130");
  // Pasting goes through clipboardText(), which turns line breaks into spaces.
  io.GetClipboardTextFn = clipboardText;
  io.ClipboardUserData = this;
  installCallbacks();
}

Window::~Window() {
  ImGui::SetCurrentContext(imgui_);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext(imgui_);
  glfwDestroyWindow(window_);
  glfwTerminate();
}

void Window::installCallbacks() {
  glfwSetKeyCallback(window_, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
    owner(w)->events_.push_back({InputEvent::Key, key, scancode, action, mods});
  });
  glfwSetCharCallback(window_, [](GLFWwindow* w, unsigned int c) {
    owner(w)->events_.push_back({InputEvent::Char, static_cast<int>(c)});
  });
  glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int button, int action, int mods) {
    owner(w)->events_.push_back({InputEvent::MouseButton, button, 0, action, mods});
  });
  glfwSetScrollCallback(window_, [](GLFWwindow* w, double x, double y) {
    owner(w)->events_.push_back({InputEvent::Scroll, 0, 0, 0, 0, x, y});
  });
  glfwSetCursorEnterCallback(window_, [](GLFWwindow* w, int entered) {
    owner(w)->events_.push_back({InputEvent::CursorEnter, entered});
  });
  glfwSetWindowFocusCallback(window_, [](GLFWwindow* w, int focused) {
    owner(w)->events_.push_back({InputEvent::Focus, focused});
  });
  glfwSetCursorPosCallback(
      window_, [](GLFWwindow* w, double, double) { owner(w)->requestFrames(kFramesAfterInput); });
  glfwSetWindowRefreshCallback(window_, [](GLFWwindow* w) { owner(w)->requestFrames(1); });
  glfwSetFramebufferSizeCallback(window_,
                                 [](GLFWwindow* w, int, int) { owner(w)->requestFrames(1); });
}

const char* Window::clipboardText(void* window) {
  auto* self = static_cast<Window*>(window);
  const char* text = glfwGetClipboardString(self->window_);
  self->pasted_ = lineBreaksToSpaces(text != nullptr ? text : "");
  return self->pasted_.c_str();
}

void Window::resize(Size units) {
  asked_ = units;
  applySize();
}

void Window::setContent(Widget* content) {
  content_ = content;
  std::function<void(Widget&)> adopt = [&](Widget& w) {
    w.setInvalidator([this] { requestFrames(1); });
    w.forEachChild(adopt);
  };
  if (content_ != nullptr) adopt(*content_);
  applySize();
  layout();
}

void Window::applySize() {
  Size min{0, 0};
  if (content_ != nullptr) {
    Size c = content_->minSize(theme_);
    min = {c.width + 2 * theme_.margin(), c.height + 2 * theme_.margin()};
  }
  int minW = static_cast<int>(std::ceil(min.width));
  int minH = static_cast<int>(std::ceil(min.height));
  int w = std::max(static_cast<int>(std::lround(theme_.px(asked_.width))), minW);
  int h = std::max(static_cast<int>(std::lround(theme_.px(asked_.height))), minH);
  if (content_ != nullptr)
    glfwSetWindowSizeLimits(window_, minW, minH, GLFW_DONT_CARE, GLFW_DONT_CARE);
  glfwSetWindowSize(window_, w, h);
}

void Window::layout() {
  if (content_ == nullptr) return;
  int w = 0, h = 0;
  glfwGetWindowSize(window_, &w, &h);
  // A window manager may still give less than the minimum: the content keeps its minimum
  // and is cut off at the window's edge.
  Size min = content_->minSize(theme_);
  float m = theme_.margin();
  content_->layout({m, m, std::max(static_cast<float>(w) - 2 * m, min.width),
                    std::max(static_cast<float>(h) - 2 * m, min.height)},
                   theme_);
}

void Window::requestFrames(int frames) { framesToDraw_ = std::max(framesToDraw_, frames); }

bool Window::keyHeld() const {
  const ImGuiIO& io = ImGui::GetIO();
  for (int key = 0; key < IM_ARRAYSIZE(io.KeysDown); ++key) {
    if (io.KeysDown[key] && !isModifier(key)) return true;
  }
  return false;
}

Widget* Window::focusableWidget(Widget& root) {
  if (root.focusable()) return &root;
  Widget* found = nullptr;
  root.forEachChild([&](Widget& child) {
    if (found == nullptr) found = focusableWidget(child);
  });
  return found;
}

void Window::feedEditor(const InputEvent& e) {
  switch (e.kind) {
    case InputEvent::Key:
      ImGui_ImplGlfw_KeyCallback(window_, e.a, e.b, e.action, e.mods);
      break;
    case InputEvent::Char:
      ImGui_ImplGlfw_CharCallback(window_, static_cast<unsigned int>(e.a));
      break;
    case InputEvent::MouseButton:
      ImGui_ImplGlfw_MouseButtonCallback(window_, e.a, e.action, e.mods);
      break;
    case InputEvent::Scroll:
      ImGui_ImplGlfw_ScrollCallback(window_, e.x, e.y);
      break;
    case InputEvent::CursorEnter:
      ImGui_ImplGlfw_CursorEnterCallback(window_, e.a);
      break;
    case InputEvent::Focus:
      ImGui_ImplGlfw_WindowFocusCallback(window_, e.a);
      break;
  }
  ++inputSinceFrame_;
  requestFrames(kFramesAfterInput);
}

void Window::handleKey(const InputEvent& e) {
  bool submit = e.a == GLFW_KEY_ENTER || e.a == GLFW_KEY_KP_ENTER;
  if (submit || e.a == GLFW_KEY_TAB || e.a == GLFW_KEY_ESCAPE) {
    // These keys never reach the editor: the submit keys call the focused widget, Tab gives
    // the focus to the entry, and Escape does nothing.
    if (e.action == GLFW_RELEASE) return;
    // Text typed before the key must be in the entry first.
    if (inputSinceFrame_ > 0) drawFrame(false);
    Widget* target = content_ != nullptr ? focusableWidget(*content_) : nullptr;
    if (target == nullptr) return;
    if (submit && target->hasFocus()) {
      target->submitKey();
    } else if (e.a == GLFW_KEY_TAB && e.action == GLFW_PRESS) {
      target->focus();
    }
    requestFrames(kFramesAfterInput);
    return;
  }
  // A press and release between two frames would be lost on the editor: draw in between.
  if (e.action == GLFW_RELEASE && inputSinceFrame_ > 0) drawFrame(false);
  feedEditor(e);
}

void Window::settleFocus() {
  Widget* target = content_ != nullptr ? focusableWidget(*content_) : nullptr;
  for (int i = 0; target != nullptr && target->focusPending() && i < 10; ++i) drawFrame(false);
}

void Window::handleEvents() {
  std::vector<InputEvent> events;
  events.swap(events_);
  for (const InputEvent& e : events) {
    // Typing that follows a change of focus (Tab, a submit) must reach the entry, which
    // takes the focus only in a coming frame.
    settleFocus();
    if (e.kind == InputEvent::Key) {
      handleKey(e);
    } else {
      if (e.kind == InputEvent::MouseButton && e.action == GLFW_RELEASE && inputSinceFrame_ > 0) {
        drawFrame(false);
      }
      feedEditor(e);
    }
  }
}

void Window::drawFrame(bool present) {
  layout();
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = std::max(io.DeltaTime, 1e-6f);  // two frames may fall within one clock tick
  buildFrame(content_, font_->font(), font_->size(), io.DisplaySize.x, io.DisplaySize.y);
  inputSinceFrame_ = 0;
  if (!present) return;
  int fbw = 0, fbh = 0;
  glfwGetFramebufferSize(window_, &fbw, &fbh);
  glViewport(0, 0, fbw, fbh);
  ImVec4 bg = ImGui::ColorConvertU32ToFloat4(colours::kBackground);
  glClearColor(bg.x, bg.y, bg.z, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(window_);
}

void Window::showAndRun() {
  ImGui::SetCurrentContext(imgui_);
  glfwMakeContextCurrent(window_);
  layout();
  {
    // The signals are the loop's before the window shows: from then on they end it.
    QuitSignals signals([this] { app_.quit(); });
    glfwShowWindow(window_);
    RunQueue& queue = app_.driver().queue();
    queue.setWaker([] { glfwPostEmptyEvent(); });
    requestFrames(kFramesAfterInput);
    while (!glfwWindowShouldClose(window_) && !app_.quitRequested()) {
      // Something queued meanwhile (its post did not wake us: we were busy) is run without
      // waiting.
      if (framesToDraw_ > 0 || !queue.readyToWait()) {
        glfwPollEvents();
      } else if (keyHeld()) {
        // The editor repeats held keys itself, so it needs frames while one is down.
        glfwWaitEventsTimeout(ImGui::GetIO().KeyRepeatRate);
        requestFrames(1);
      } else {
        glfwWaitEvents();
      }
      handleEvents();
      if (glfwWindowShouldClose(window_) || app_.quitRequested()) break;
      // Appends see the current size of the view.
      layout();
      if (app_.driver().runPending() > 0) requestFrames(1);
      if (glfwWindowShouldClose(window_) || app_.quitRequested()) break;
      if (framesToDraw_ > 0) {
        // The frames that only let the editor settle are not shown; the last one is.
        drawFrame(framesToDraw_ == 1);
        --framesToDraw_;
      }
    }
    // What is still queued, and whatever comes later, is dropped.
    queue.close();
  }
  glfwHideWindow(window_);
  glfwPollEvents();
}

}  // namespace toolkit
