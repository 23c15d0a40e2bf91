#pragma once

// Which characters of a text no installed font has, named by the Debian package that brings
// a font for them, so that a test of drawing skips what this machine cannot draw at all and
// still fails on what it can.

#include <string>

namespace fonttest {

// The Debian packages (comma-separated) whose fonts would draw the characters of text (UTF-8)
// that no installed font has; empty when some font has every one. Spaces, format characters
// (joiners, marks of direction) and variation selectors need no glyph of their own.
std::string missingFontPackages(const std::string& text);

}  // namespace fonttest
