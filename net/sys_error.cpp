#include "net/sys_error.h"

#include <locale.h>
#include <netdb.h>

#include <cctype>
#include <cstring>

namespace net {

namespace {

// The calling thread's messages in the C locale while text runs.
template <typename Text>
std::string inCLocale(Text text) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
  if (c == locale_t{}) return text();
  const locale_t before = uselocale(c);
  std::string s = text();
  uselocale(before);
  return s;
}

std::string lowerFirst(std::string text) {
  // Only an initial capital followed by a lower-case letter is a sentence start; acronyms
  // such as "TLS" keep their case.
  if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

}  // namespace

std::string errnoText(int err) {
  return lowerFirst(inCLocale([err] {
    char buf[256];
    // GNU strerror_r: returns a pointer that may or may not be buf.
    return std::string(strerror_r(err, buf, sizeof buf));
  }));
}

std::string addrInfoText(int rc) {
  return lowerFirst(inCLocale([rc] { return std::string(gai_strerror(rc)); }));
}

}  // namespace net
