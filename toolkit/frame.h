#pragma once

// One frame of a window's content as the renderer's lists of shapes: what the window draws
// after taking its input, and what a benchmark can build without a display.

#include "toolkit/widget.h"

namespace toolkit {

// Runs the editor's frame over a display of width by height pixels with content drawn in it
// at the text font given; the editor's context must be current, its input already fed.
void buildFrame(Widget* content, ImFont* font, float fontSize, float width, float height);

}  // namespace toolkit
