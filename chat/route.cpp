/*
 * Dials the host directly over TCP and returns the socket with the deadline set and leftover
 * empty.
 */
#include "chat/route.h"

namespace chat {

base::Result<Tunnel> openRoute(const std::string& host, uint16_t port, net::Deadline deadline) {
  auto socket = net::dialTcp(host, port, deadline);
  if (!socket) return socket.takeError();
  Tunnel t;
  t.socket = std::move(socket.value());
  t.socket->setDeadline(deadline);
  return t;
}

}  // namespace chat
