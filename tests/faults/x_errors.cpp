/*
 * Swaps in a process-wide Xlib error handler that simply returns.
 */
#include "tests/faults/x_errors.h"

#include <X11/Xlib.h>

namespace guitest {

void ignoreXErrors() {
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

}  // namespace guitest
