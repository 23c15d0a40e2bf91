#include "toolkit/entry.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <utility>

namespace toolkit {

void Entry::setText(std::string text) {
  // Swapped, not assigned: assigning a short text keeps the old text's buffer, so emptying
  // the entry after a long post would keep that post's size for good.
  text_.swap(text);
  if (context_ != nullptr && id_ != 0) {
    // The editor keeps its own copy of the text, cursor and undo history while it has the
    // focus: drop that state so the next frame starts afresh from text_, and take the focus
    // back if it was ours.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context_);
    if (ImGui::GetActiveID() == id_) {
      ImGui::ClearActiveID();
      focusWanted_ = true;
    }
    if (ImGuiInputTextState* state = ImGui::GetInputTextState(id_)) state->ID = 0;
    ImGui::SetCurrentContext(previous);
  }
  invalidate();
}

Size Entry::minSize(const Theme& theme) {
  return {theme.rowHeight() + 2 * theme.innerMargin(), theme.rowHeight() + 2 * theme.innerMargin()};
}

bool Entry::hasFocus() const {
  if (focusPending()) return true;
  if (context_ == nullptr || id_ == 0) return false;
  return context_->ActiveId == id_;
}

void Entry::focus() {
  if (hasFocus()) return;
  focusWanted_ = true;
  invalidate();
}

void Entry::submitKey() {
  if (onSubmitted_) onSubmitted_(text_);
}

void Entry::draw(Canvas& canvas) {
  if (canvas.drawList == nullptr) return;
  context_ = ImGui::GetCurrentContext();
  ImGui::SetCursorScreenPos(ImVec2(rect_.x, rect_.y));
  ImGui::SetNextItemWidth(rect_.width);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(theme_.innerMargin(), theme_.innerMargin()));
  // The editor takes a focus asked for in one frame in the next. A request that did not
  // take is made again, every other frame so as never to ask while one is under way (a
  // second request would select what was typed meanwhile), a few times at most.
  if (focusWanted_) {
    focusWanted_ = false;
    focusRequested_ = true;
    framesSinceRequest_ = 0;
  }
  if (focusRequested_ && framesSinceRequest_ % 2 == 0) ImGui::SetKeyboardFocusHere();
  ImGui::PushID(this);  // every entry edits its own text
  ImGui::InputText("##entry", &text_);
  id_ = ImGui::GetItemID();
  ImGui::PopID();
  if (focusRequested_) {
    ++framesSinceRequest_;
    if ((ImGui::IsItemActive() && framesSinceRequest_ % 2 == 0) || framesSinceRequest_ > 8) {
      focusRequested_ = false;
    }
  }
  ImGui::PopStyleVar();
}

}  // namespace toolkit
