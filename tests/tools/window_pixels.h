#pragma once

// Reading what a window shows, kept apart from the tests because Xlib's macros clash with
// C++ names.

#include <string>

namespace servertest {

// The pixels of the upper half of a window's first 800 columns, where the log's first lines
// are drawn (the entry with its blinking cursor is at the bottom); empty when they cannot be
// read.
std::string logPixels(const std::string& display, unsigned long window);

}  // namespace servertest
