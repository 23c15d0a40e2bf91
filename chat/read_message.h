#pragma once

// Reading whole messages from the connection (the reader task only).

#include <optional>

#include "base/result.h"
#include "chat/conn.h"
#include "chat/connection.h"
#include "net/ws/ws_reader.h"

namespace chat {

// Reads one whole message.
base::Result<net::ws::Message> readMessage(Conn& conn);

// The same into msg, reusing its storage: a reader loop that hands each message back reads
// the next without allocating for it (see net::ws::MessageReader::read).
base::Status readMessage(Conn& conn, net::ws::Message& msg);

// The reader loop's reads, one message after another. A run of messages that one read of the
// transport brought is marked in progress once, not once a message: the mark is taken by the
// read that may wait for the transport and kept for as long as the next message is already
// whole in the read buffer.
class MessageStream {
 public:
  explicit MessageStream(Conn& conn) : conn_(conn) {}

  // Reads one whole message into msg, reusing its storage.
  base::Status read(net::ws::Message& msg);
  // After a read: whether the next message is whole in the read buffer, so that reading it
  // cannot wait.
  bool nextBuffered() const { return mark_.has_value(); }

 private:
  Conn& conn_;
  std::optional<Conn::ReadInProgress> mark_;
};

}  // namespace chat
