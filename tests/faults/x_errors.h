#pragma once

namespace guitest {

// Replaces Xlib's default error handler, which ends the process, with one that ignores the
// error: a test that watches a client's windows while the client ends may ask about a
// window that has just been destroyed.
void ignoreXErrors();

}  // namespace guitest
