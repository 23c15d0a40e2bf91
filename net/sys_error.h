#pragma once

// Texts for the system's error numbers in the lower-case form that error chains use
// ("connection reset by peer", "broken pipe").

#include <string>

namespace net {

std::string errnoText(int err);

// A message such as gai_strerror's with its first letter made lower-case.
std::string lowerFirst(std::string text);

}  // namespace net
