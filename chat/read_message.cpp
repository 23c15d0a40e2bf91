// The reader thread's one entry to the connection: whole messages through the frame reader.

#include "chat/read_message.h"

#include "chat/conn.h"
#include "chat/connection.h"

namespace chat {

namespace {

// Runs read on the connection's frame reader with the read marked in progress.
template <typename Read>
auto withReader(Conn& conn, Read read) {
  Conn::ReadInProgress inProgress(conn);
  return read(conn.messageReader());
}

}  // namespace

base::Result<net::ws::Message> readMessage(Conn& conn) {
  return withReader(conn, [](net::ws::MessageReader& r) { return r.read(); });
}

base::Status readMessage(Conn& conn, net::ws::Message& msg) {
  return withReader(conn, [&msg](net::ws::MessageReader& r) { return r.read(msg); });
}

base::Status MessageStream::read(net::ws::Message& msg) {
  if (!mark_) mark_.emplace(conn_);
  net::ws::MessageReader& reader = conn_.messageReader();
  base::Status st = reader.read(msg);
  if (!st || !reader.nextMessageBuffered()) mark_.reset();
  return st;
}

}  // namespace chat
