#include "tools/chat_server/listeners.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "net/socket_address.h"
#include "net/sys_error.h"

namespace chat_server {
namespace {

uint16_t boundPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

void setPort(addrinfo* ai, uint16_t port) {
  if (ai->ai_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_port = htons(port);
  }
}

}  // namespace

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<std::vector<Listener>> listenAll(const std::string& host, uint16_t& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // No AI_ADDRCONFIG: it hides ::1 on a machine whose only IPv6 address is loopback.
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  const std::string where = host + ":" + std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res); rc != 0)
    return base::Error("listen tcp " + where + ": " + net::addrInfoText(rc));
  const net::AddrInfoList addresses(res);
  std::vector<Listener> listeners;
  std::string firstError;
  for (addrinfo* ai = addresses.get(); ai; ai = ai->ai_next) {
    Listener l(socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (l.fd() < 0) continue;
    int one = 1;
    setsockopt(l.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ai->ai_family == AF_INET6) setsockopt(l.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (!listeners.empty()) setPort(ai, port);
    // The longest queue the system allows, so a burst of connections waits to be accepted
    // (and the oldest unfinished ones to be shed for them) rather than having its SYNs dropped.
    if (bind(l.fd(), ai->ai_addr, ai->ai_addrlen) != 0 || listen(l.fd(), SOMAXCONN) != 0) {
      int err = errno;
      if (firstError.empty() || err == EADDRINUSE)
        firstError =
            "listen tcp " + net::formatAddress(ai->ai_addr) + ": bind: " + net::errnoText(err);
      // A port in use is an error whichever address it is on; an address family the
      // machine lacks is not, as long as another address works.
      if (err == EADDRINUSE) return base::Error(firstError);
      continue;
    }
    if (listeners.empty()) port = boundPort(l.fd());
    listeners.push_back(std::move(l));
  }
  if (listeners.empty())
    return base::Error(firstError.empty() ? "listen tcp " + where + ": no usable address"
                                          : firstError);
  return listeners;
}

}  // namespace chat_server
