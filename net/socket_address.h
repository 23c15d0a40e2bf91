#pragma once

#include <memory>
#include <string>

struct addrinfo;
struct sockaddr;

namespace net {

// The owner of an answer of getaddrinfo: freeaddrinfo when it goes.
struct FreeAddrInfo {
  void operator()(addrinfo* list) const;
};
using AddrInfoList = std::unique_ptr<addrinfo, FreeAddrInfo>;

// "127.0.0.1:8443" or "[::1]:8443": a socket address as error texts and logs show it; "?"
// for an address family other than IPv4 and IPv6.
std::string formatAddress(const sockaddr* sa);

}  // namespace net
