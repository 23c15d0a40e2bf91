#pragma once

// Case-insensitive matching by Unicode simple case folding: the keys of the wire records,
// and finding text in the log.

#include <string_view>

namespace base {

// The smallest character of c's orbit under simple case folding: 'k', 'K' and U+212A
// KELVIN SIGN all give 'K'; a character that folds with nothing gives itself.
char32_t foldOrbitMin(char32_t c);

// Whether the two UTF-8 texts are equal once every character stands for the smallest
// character of its folding orbit. Bytes that are not valid UTF-8 compare as themselves.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace base
