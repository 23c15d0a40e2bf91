/*
 * Flattens text to one line in a single pass, taking "\r\n" together: "a\r\nb" becomes "a b",
 * while "\n\r" gives two spaces.
 */
#include "toolkit/line_breaks.h"

namespace toolkit {

std::string lineBreaksToSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out.push_back(' ');
    } else if (c == '\n') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace toolkit
