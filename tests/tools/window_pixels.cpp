#include "tests/tools/window_pixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace servertest {
namespace {

// The log's width asked for; the window may be wider by its margin, and that strip is left
// out (a window not yet redrawn after widening leaves it unpainted).
constexpr int kLogWidth = 800;

}  // namespace

std::string logPixels(const std::string& display, unsigned long window) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return {};
  std::string out;
  XWindowAttributes wa{};
  if (XGetWindowAttributes(d, window, &wa) && wa.width > 0) {
    const int width = std::min(wa.width, kLogWidth);
    if (XImage* img = XGetImage(d, window, 0, 0, width, wa.height / 2, AllPlanes, ZPixmap)) {
      out.assign(img->data, static_cast<size_t>(img->bytes_per_line) * img->height);
      XDestroyImage(img);
    }
  }
  XCloseDisplay(d);
  return out;
}

}  // namespace servertest
