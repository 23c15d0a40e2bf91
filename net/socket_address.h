#pragma once

#include <string>

struct sockaddr;

namespace net {

// "127.0.0.1:8443" or "[::1]:8443": a socket address as error texts and logs show it; "?"
// for an address family other than IPv4 and IPv6.
std::string formatAddress(const sockaddr* sa);

}  // namespace net
