#pragma once

// UTF-8 rules shared by the JSON codec and the WebSocket close-frame check.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace base {

// Length of the valid UTF-8 sequence that starts at s[0] (1 to 4), or 0 when no valid
// sequence starts there (s empty, a stray continuation byte, an overlong form, a surrogate,
// a code point past U+10FFFF, or a sequence cut short).
size_t validUtf8SequenceLength(std::string_view s);

bool isValidUtf8(std::string_view s);

}  // namespace base
