#include "net/sys_error.h"

#include <cctype>
#include <cstring>

namespace net {

std::string lowerFirst(std::string text) {
  // Only an initial capital followed by a lower-case letter is a sentence start; acronyms
  // such as "TLS" keep their case.
  if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

std::string errnoText(int err) {
  char buf[256];
  // GNU strerror_r: returns a pointer that may or may not be buf.
  const char* s = strerror_r(err, buf, sizeof buf);
  return lowerFirst(s);
}

}  // namespace net
