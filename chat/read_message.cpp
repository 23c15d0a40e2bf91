// The reader thread's one entry to the connection: whole messages through the frame reader.

#include "chat/conn.h"
#include "chat/connection.h"

namespace chat {

base::Result<net::ws::Message> readMessage(Conn& conn) {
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
  return conn.reader->read();
}

}  // namespace chat
