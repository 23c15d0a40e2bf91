#pragma once

// Texts for the system's error numbers in the lower-case form that error chains use
// ("connection reset by peer", "broken pipe"), in English whatever the user's locale: the
// window's toolkit sets the process's locale from the environment, where the C library
// would translate them.

#include <string>

namespace net {

std::string errnoText(int err);
// getaddrinfo's text for its error code rc, the same way.
std::string addrInfoText(int rc);

}  // namespace net
