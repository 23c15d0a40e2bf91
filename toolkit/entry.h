#pragma once

// A single-line text entry. Text longer than the field scrolls sideways; Return or the
// keypad's Enter, with or without Shift, calls the submit callback with the whole text.

#include <functional>
#include <string>

#include "toolkit/widget.h"

struct ImGuiContext;

namespace toolkit {

class Entry : public Widget {
 public:
  using SubmitHandler = std::function<void(const std::string& text)>;

  void setOnSubmitted(SubmitHandler handler) { onSubmitted_ = std::move(handler); }
  const std::string& text() const { return text_; }
  // Replaces the text; the cursor goes to the start and the undo history is cleared.
  void setText(std::string text);

  Size minSize(const Theme& theme) override;
  void draw(Canvas& canvas) override;

  bool focusable() const override { return true; }
  bool hasFocus() const override;
  void focus() override;
  bool focusPending() const override { return focusWanted_ || focusRequested_; }
  void submitKey() override;

 private:
  std::string text_;
  SubmitHandler onSubmitted_;
  unsigned id_ = 0;                  // the editing widget's id once it has been drawn
  ImGuiContext* context_ = nullptr;  // the context it was drawn in
  bool focusWanted_ = false;         // to be asked of the editor in the next frame
  bool focusRequested_ = false;      // asked; the editor takes it a frame later
  int framesSinceRequest_ = 0;
};

}  // namespace toolkit
