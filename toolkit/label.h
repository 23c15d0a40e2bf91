#pragma once

// A text label: left-aligned rows of text in the regular style at the theme's text size,
// optionally word-wrapped to its width less the inner margin on both sides. Not selectable.

#include <string>
#include <string_view>

#include "toolkit/widget.h"
#include "toolkit/wrapped_text.h"

namespace toolkit {

class Label : public Widget {
 public:
  explicit Label(std::string text = {});

  const std::string& text() const { return text_.text(); }
  void setText(std::string text);
  // Adds piece to the end of the text; only the lines it touches are wrapped again.
  void appendText(std::string_view piece);
  void setWrapping(bool on);
  // Asks for the label to be drawn again; its rows are always those of its current text.
  void refresh() { invalidate(); }

  size_t rowCount() const { return text_.rowCount(); }
  std::string_view rowText(size_t i) const { return text_.rowText(i); }

  Size minSize(const Theme& theme) override;
  void layout(const Rect& rect, const Theme& theme) override;
  void draw(Canvas& canvas) override;

 private:
  float wrapWidth() const;

  WrappedText text_;
  bool wrapping_ = false;
};

}  // namespace toolkit
