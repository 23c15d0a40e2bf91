// The reader thread's one entry to the connection: whole messages through the frame reader.

#include "chat/conn.h"
#include "chat/connection.h"

namespace chat {

namespace {

// Runs read on the connection's frame reader with the read marked in progress.
template <typename Read>
auto withReader(Conn& conn, Read read) {
  conn.beginRead();
  struct End {
    Conn& c;
    ~End() { c.endRead(); }
  } end{conn};
  // Made on the first read, on the reader thread, once the compression flag is settled.
  if (!conn.reader) {
    conn.reader =
        std::make_shared<net::ws::MessageReader>(conn.readBuffer(), conn, conn.compression());
  }
  return read(*conn.reader);
}

}  // namespace

base::Result<net::ws::Message> readMessage(Conn& conn) {
  return withReader(conn, [](net::ws::MessageReader& r) { return r.read(); });
}

base::Status readMessage(Conn& conn, net::ws::Message& msg) {
  return withReader(conn, [&msg](net::ws::MessageReader& r) { return r.read(msg); });
}

}  // namespace chat
