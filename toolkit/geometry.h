#pragma once

// Plain geometry in pixels: the toolkit lays widgets out after scaling units to pixels.

namespace toolkit {

struct Size {
  float width = 0;
  float height = 0;
};

struct Rect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;

  float right() const { return x + width; }
  float bottom() const { return y + height; }
  bool contains(float px, float py) const {
    return px >= x && px < right() && py >= y && py < bottom();
  }
};

}  // namespace toolkit
