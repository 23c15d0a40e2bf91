#pragma once

// Opening the connection to any endpoint within any deadline (the program's own start-up
// uses initConnection() in chat/conn.h).

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "chat/conn.h"
#include "net/deadline.h"

namespace chat {

// Where to connect; initConnection() uses the build settings.
struct Endpoint {
  std::string host;
  uint16_t port = 8443;
  std::string path = "/chat/ws";
};

// Opens the connection (route, TCP, TLS, upgrade) within the deadline. The error's text is
// what follows "dial error: ".
base::Result<std::unique_ptr<Conn>> openConnection(const Endpoint& endpoint,
                                                   net::Deadline deadline);

// initConnection() for any endpoint and deadline (tests use their own server and a short
// limit): on failure the fatal line "dial error: ..." and exit status 1. Once the connection
// is open, SIGINT goes into the interrupt queue (chat/interrupt.h).
std::unique_ptr<Conn> initConnection(const Endpoint& endpoint, net::Deadline deadline);

}  // namespace chat
