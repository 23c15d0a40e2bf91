#pragma once

// A single-line text entry (its widget: entry_field.h). Text longer than the field scrolls
// sideways, and only what is near the view is laid out, however long the text; Return or the
// keypad's Enter, with or without Shift, calls the submit callback with the whole text. Line
// breaks (CR, LF, CRLF) that arrive in it by any way (pasting, the PRIMARY selection, an
// input method, dropping) become one space each; U+2028 and U+2029 are kept, and drawn as
// spaces. Page Up, Page Down, Ctrl+Home and Ctrl+End are offered to the
// scroll-key handler, for the log above it. Up and Down recall what was sent (recall.h),
// once an input method's preedit, when one is open, has had them.

#include <functional>
#include <string>

#include "toolkit/recall.h"
#include "toolkit/widget.h"

namespace toolkit {

enum class ScrollKey { PageUp, PageDown, Top, End };

class Entry : public Widget {
 public:
  using SubmitHandler = std::function<void(const std::string& text)>;
  using ScrollKeyHandler = std::function<void(ScrollKey key)>;

  Entry();
  ~Entry() override;

  void setOnSubmitted(SubmitHandler handler) { onSubmitted_ = std::move(handler); }
  void setOnScrollKey(ScrollKeyHandler handler) { onScrollKey_ = std::move(handler); }
  std::string text();
  // Replaces the text; the cursor goes to its end and the undo history is cleared.
  void setText(const std::string& text);
  // The text size in units (zoom); the entry's height follows it.
  void setTextSize(float size);
  // The text was posted: Up and Down recall it from now on (recall.h).
  void rememberSent(const std::string& text) { recall_.sent(text); }

  Size minSize() override;

 protected:
  QWidget* makeWidget() override;

 private:
  friend class EntryField;
  SubmitHandler onSubmitted_;
  ScrollKeyHandler onScrollKey_;
  Recall recall_;
  float textSize_;
};

}  // namespace toolkit
