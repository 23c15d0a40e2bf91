#pragma once

// A text label for a log: left-aligned rows of text in the regular style at the theme's text
// size, optionally word-wrapped to its width less the inner margin on both sides. Not
// selectable; its text is exposed to screen readers. It is the content of a scroll view,
// which tells it which part of it is in view: only that part is drawn, and only the lines
// there need their exact rows (log_text.h).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_range.h"
#include "toolkit/text/find.h"
#include "toolkit/text/log_text.h"
#include "toolkit/text/utf16_index.h"
#include "toolkit/theme.h"
#include "toolkit/widget.h"

namespace toolkit {

class FontWrapper;

class Label : public Widget {
 public:
  explicit Label(std::string text = {});
  ~Label() override;

  const LogBuffer& text() const { return text_.text(); }
  // The text's length in UTF-16 units, and the part [start, end) of it, at most kReadable
  // units: what screen readers are told and given, never the whole of a long log at once.
  // The units are counted only when they are asked for, as screen readers ask; a long log is
  // counted in slices on later turns of the loop, and until it is all counted these answer of
  // the part counted.
  static constexpr uint64_t kReadable = 32 * 1024;
  uint64_t utf16Length();
  std::string_view utf16Range(uint64_t start, uint64_t end);
  void setText(std::string text);
  // Adds piece to the end of the text; only the lines it touches are wrapped again. The lines
  // that continued names (relative to piece) continue a piece begun above them: they are
  // drawn with the mark of a wrapped row.
  void appendText(std::string_view piece, std::span<const base::ByteRange> continued = {});
  void setWrapping(bool on);
  // Whether long lines are still being wrapped, a slice on each turn of the loop.
  bool wrappingLongLines() const { return text_.wrapping(); }
  // The text size in units (zoom): the text is wrapped again as for a new width.
  void setTextSize(float size);
  // Asks for the label to be drawn again; its rows are always those of its current text.
  void refresh();

  // Lays the text out with wrapper and rows rowHeight tall instead of the real fonts (tests
  // and benchmarks of the layout, with fonts of fixed advances).
  void setWrapper(const LineWrapper* wrapper, int rowHeight);

  // The rows at the width the label has, or was last given.
  uint64_t rowCount();
  std::string_view rowText(uint64_t i);

  // Its layout as its scroll view asks for it: the width sets the wrap width, and the height
  // of its rows plus the inner margin is its minimum height.
  void setWidth(double width);
  double contentHeight();
  int rowHeight();
  // Makes the rows that [offset, offset + height) of the label shows exact; returns how much
  // taller (or, negative, shorter) the content became. above, if given, is set to how much of
  // that lies above what the view showed before (see LogText::makeExact): the offset that keeps
  // it in place is offset + *above.
  double settleView(double offset, double height, double* above = nullptr);
  // Where the view's top falls in the text, and where that place is at the current width: a
  // new width keeps the view on the line it showed.
  struct Anchor {
    size_t byte = 0;    // the first of the row at the top
    double within = 0;  // how far into that row the view starts
  };
  Anchor anchorAt(double offset);
  double offsetOf(const Anchor& anchor);
  // The part of the label its view shows, from the top.
  void setViewOffset(double offset);
  // Runs right before the label is drawn (its scroll view settles the rows in view).
  void setBeforePaint(std::function<void()> beforePaint) { beforePaint_ = std::move(beforePaint); }

  Size minSize() override;

  // What is drawn with the text, none of it in the text: highlights behind it (the matches of
  // a find, asked for the rows in view only), a link underlined, and a rule over the top of
  // the row that starts at a line (unread_rule.h).
  struct Highlight {
    TextSpan span;
    bool current = false;
  };
  using Highlighter = std::function<void(std::string_view text, const LogText::RowView& row,
                                         std::vector<Highlight>& out)>;
  void setHighlighter(Highlighter highlighter);
  void setUnderline(std::optional<TextSpan> span);
  void setRuleAt(std::optional<size_t> lineBegin);
  // Runs after each append.
  void setOnAppend(std::function<void()> onAppend) { onAppend_ = std::move(onAppend); }
  // The character under a point of the view (in units from its top left), with its line.
  struct Hit {
    size_t byte = 0;
    size_t lineBegin = 0;
    size_t lineEnd = 0;
  };
  std::optional<Hit> hitAt(double x, double y);
  // The row that holds text[byte], and where its top is from the top of the content.
  uint64_t rowOf(size_t byte);
  double rowTop(uint64_t row) {
    return units::kInnerMargin + static_cast<double>(row) * rowHeight();
  }

 protected:
  QWidget* makeWidget() override;

 public:
  class View;  // the Qt widget, which draws it

 private:
  friend class View;
  const LineWrapper& wrapper();
  void layOut();
  // Draws the label again at once, without the frame gap of refresh().
  void redrawNow();
  // Runs a slice of the wrapping of long lines on a later turn of the loop, while any is left.
  void wrapLater();

  LogText text_;
  bool wrapping_ = false;
  double width_ = 0;
  double offset_ = 0;
  std::unique_ptr<FontWrapper> fonts_;
  const LineWrapper* wrapper_ = nullptr;
  int rowHeight_ = 0;
  float textSize_ = 0;  // 0: the fonts' normal size
  std::function<void()> beforePaint_;
  bool wrapQueued_ = false;
  // An append that starts long lines wrapping holds the label's frames for their first
  // kHeldFrames: a line wrapped within it is drawn once, whole, not also in the frames of its
  // first slices (a Zalgo line of 100 KB: two frames of 3-5 ms each, beside 30 ms of
  // wrapping). Past it, frames follow the slices, the rows not reached drawn blank.
  static constexpr std::chrono::milliseconds kHeldFrames{50};
  std::chrono::steady_clock::time_point holdFramesUntil_{};
  bool holdingFrames() const;
  // Counts the UTF-16 units of at most kCountSlice more bytes of the text, and of the rest on
  // later turns of the loop; whether all are counted.
  bool countUtf16();
  // Tells screen readers of the text from untold_ on (at most kReadable units), once counted.
  void tellUntold();
  static constexpr size_t kCountSlice = size_t{16} << 20;
  Utf16Index utf16_;  // where screen readers' offsets fall in the text, as far as counted
  bool countQueued_ = false;
  std::optional<size_t> untold_;  // the byte where the text screen readers were not told of begins
  Highlighter highlighter_;
  std::optional<TextSpan> underline_;
  std::optional<size_t> ruleAt_;
  std::function<void()> onAppend_;
};

}  // namespace toolkit
