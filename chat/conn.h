#pragma once

// The open WebSocket connection to the chat server as the start-up sees it: an opaque Conn,
// the operation that opens it, sending on it, and its close. No net or TLS types: opening it
// elsewhere is chat/open_connection.h, reading from it chat/read_message.h.

#include <chrono>
#include <optional>

#include "base/result.h"
#include "protocol/records.h"

namespace chat {

class Conn;

// Opens the connection to the build-time endpoint within 45 seconds; on failure writes the
// fatal line "dial error: " and the error's text, and ends the process with status 1. The
// connection is never destroyed (the reader task may use it up to the end of the process),
// so the caller gets a reference, not an owner. Once the connection is open, SIGINT goes into
// the interrupt queue (chat/interrupt.h).
Conn& initConnection();

// Encodes req and sends it as one text message, then echoes "sent: " + JSON on standard
// output. The error's text is what follows "json marshal error: " or "write error: ".
struct SendError {
  enum Kind { Marshal, Write } kind;
  base::Error error;
};
std::optional<SendError> trySendMessage(Conn& conn, const protocol::jsonMessage& req);

// trySendMessage, with a failure turned into the fatal line and exit status 1 — except for
// the failure of a write that quitting abandoned (abandonHeldWrite), which returns quietly
// with nothing echoed: the program is ending with status 0.
void sendMessage(Conn& conn, protocol::jsonMessage req);

// For quitting while the UI thread is held in a post that the peer does not take: when a data
// message has been being written for at least held, ends the transport under it so that the
// write fails at once, and returns true. Otherwise does nothing (a write that is merely slow,
// or none: the normal shut-down and its close alert stay as they are). Any thread.
bool abandonHeldWrite(Conn& conn, std::chrono::milliseconds held);

// Sends the TLS close alert (at most 5 seconds) and closes the TCP connection; no WebSocket
// close frame. Failures are ignored.
void closeConnection(Conn& conn);

}  // namespace chat
