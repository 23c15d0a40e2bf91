#pragma once

// Pasting into a single-line entry: each line break of the pasted text becomes a space.

#include <string>
#include <string_view>

namespace toolkit {

// "\r\n", "\n" and "\r" each count as one line break.
std::string lineBreaksToSpaces(std::string_view text);

}  // namespace toolkit
