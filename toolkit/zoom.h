#pragma once

// Zooming the text of the log and the entry while the program runs: Ctrl with = or + (with
// or without Shift) or the keypad's plus steps the size up by one unit, Ctrl with - or the
// keypad's minus down, and Ctrl+0 back to the normal 14 units; with Ctrl held, each notch of
// the wheel (120 eighths of a degree, summed over events) is one step. The size runs from 8 to
// 48 units, and nothing is saved.

#include <QObject>

namespace toolkit {

class Entry;
class Label;
class ScrollView;

// The rule, on sizes and wheel turns alone.
class ZoomSteps {
 public:
  static constexpr float kSmallest = 8;
  static constexpr float kLargest = 48;

  ZoomSteps();
  float size() const { return size_; }
  // Each of these says whether the size changed.
  bool step(int steps);     // up for steps > 0, down for steps < 0, within the bounds
  bool reset();             // to the normal size
  bool wheel(int eighths);  // a turn of the wheel, in eighths of a degree (up is positive)

 private:
  float size_;
  int eighths_ = 0;  // of a notch not yet turned in full
};

// What a key press does to the zoom.
enum class ZoomKey { None, In, Out, Normal };
ZoomKey zoomKeyOf(int key, Qt::KeyboardModifiers modifiers);

// Takes the zoom keys and Ctrl with the wheel anywhere in the application, ahead of the
// widget they go to, and sets the text size of the entry and the log; the log keeps to its end
// when it was there, and otherwise to about the place it showed.
class TextZoom : public QObject {
 public:
  TextZoom(Entry& entry, Label& log, ScrollView& view);
  ~TextZoom() override;
  float size() const { return steps_.size(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void apply();

  Entry& entry_;
  Label& log_;
  ScrollView& view_;
  ZoomSteps steps_;
};

}  // namespace toolkit
