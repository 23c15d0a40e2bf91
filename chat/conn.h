#pragma once

// The open WebSocket connection to the chat server, the operations that open it and send on
// it, and its close.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "net/deadline.h"
#include "net/ws/ws_reader.h"
#include "protocol/records.h"

namespace chat {

class Conn;

// Where to connect; initConnection uses the build settings.
struct Endpoint {
  std::string host;
  uint16_t port = 8443;
  std::string path = "/chat/ws";
};

// Opens the connection (route, TCP, TLS, upgrade) within the deadline. The error's text is
// what follows "dial error: ".
base::Result<std::unique_ptr<Conn>> openConnection(const Endpoint& endpoint,
                                                   net::Deadline deadline);

// Opens the connection to the build-time endpoint within 45 seconds; on failure writes the
// fatal line "dial error: " and the error's text, and ends the process with status 1.
std::unique_ptr<Conn> initConnection();

// The same for any endpoint and deadline (tests use their own server and a short limit).
// Once the connection is open, SIGINT goes into the interrupt queue (chat/interrupt.h).
std::unique_ptr<Conn> initConnection(const Endpoint& endpoint, net::Deadline deadline);

// Encodes req and sends it as one text message, then echoes "sent: " + JSON on standard
// output. The error's text is what follows "json marshal error: " or "write error: ".
struct SendError {
  enum Kind { Marshal, Write } kind;
  base::Error error;
};
std::optional<SendError> trySendMessage(Conn& conn, const jsonMessage& req);

// trySendMessage, with a failure turned into the fatal line and exit status 1 — except for
// the failure of a write that quitting abandoned (abandonHeldWrite), which returns quietly
// with nothing echoed: the program is ending with status 0.
void sendMessage(Conn& conn, jsonMessage req);

// For quitting while the UI thread is held in a post that the peer does not take: when a data
// message has been being written for at least held, ends the transport under it so that the
// write fails at once, and returns true. Otherwise does nothing (a write that is merely slow,
// or none: the normal shut-down and its close alert stay as they are). Any thread.
bool abandonHeldWrite(Conn& conn, std::chrono::milliseconds held);

// Reads one whole message (the reader task only).
base::Result<net::ws::Message> readMessage(Conn& conn);

// The same into msg, reusing its storage: a reader loop that hands each message back reads
// the next without allocating for it (see net::ws::MessageReader::read).
base::Status readMessage(Conn& conn, net::ws::Message& msg);

// Sends the TLS close alert (at most 5 seconds) and closes the TCP connection; no WebSocket
// close frame. Failures are ignored.
void closeConnection(Conn& conn);

}  // namespace chat
