#pragma once

// Reading whole messages from the connection (the reader task only).

#include "base/result.h"
#include "chat/conn.h"
#include "net/ws/ws_reader.h"

namespace chat {

// Reads one whole message.
base::Result<net::ws::Message> readMessage(Conn& conn);

// The same into msg, reusing its storage: a reader loop that hands each message back reads
// the next without allocating for it (see net::ws::MessageReader::read).
base::Status readMessage(Conn& conn, net::ws::Message& msg);

}  // namespace chat
