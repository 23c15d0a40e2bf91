// initConnection: the connection to the build-time endpoint, or the fatal dial error.

#include <chrono>

#include "chat/build_settings.h"
#include "chat/conn.h"
#include "chat/connection.h"
#include "chat/fatal.h"
#include "chat/interrupt.h"
#include "chat/open_connection.h"

namespace chat {

std::unique_ptr<Conn> initConnection(const Endpoint& endpoint, net::Deadline deadline) {
  auto conn = openConnection(endpoint, deadline);
  if (!conn) fatal("dial error: " + conn.error().text);
  routeInterruptToQueue();
  return std::move(*conn);
}

Conn& initConnection() {
  return *initConnection(Endpoint{std::string(kChatHost), kChatPort, std::string(kChatPath)},
                         net::deadlineIn(std::chrono::seconds(45)))
              .release();
}

}  // namespace chat
