/*
 * Builds one ImGui frame in which a single window covers the display and the content draws
 * straight into that window's draw list.
 */
#include "toolkit/frame.h"

#include <imgui.h>

namespace toolkit {

void buildFrame(Widget* content, ImFont* font, float fontSize, float width, float height) {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(width, height);
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  // One borderless editor window holds the whole content; the widgets place themselves.
  ImGui::Begin("##content", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav);
  // Without content the frame is still completed, because Begin needs its End and NewFrame its
  // Render or EndFrame.
  if (content != nullptr) {
    Canvas canvas{ImGui::GetWindowDrawList(), font, fontSize, Rect{0, 0, width, height}, 0};
    content->draw(canvas);
  }
  ImGui::End();
  ImGui::Render();
}

}  // namespace toolkit
