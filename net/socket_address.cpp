/*
 * Turns socket addresses into text for messages and supplies the deleter through which a
 * unique_ptr owns a getaddrinfo list.
 */
#include "net/socket_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace net {

void FreeAddrInfo::operator()(addrinfo* list) const { freeaddrinfo(list); }

std::string formatAddress(const sockaddr* sa) {
  // INET6_ADDRSTRLEN covers the longer of the two text forms, terminator included, so one buffer
  // serves both families.
  char host[INET6_ADDRSTRLEN] = "?";
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return std::string("[") + host + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return "?";
}

}  // namespace net
