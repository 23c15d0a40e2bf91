// The reader task on its own thread, over the real connection.

#include "chat/reader_task.h"

#include <thread>
#include <utility>

#include "chat/read_message.h"
#include "chat/reader.h"
#include "net/tls_stream.h"

namespace chat {

void runReader(Conn& conn, const LogAppender& appendLog) {
  runReaderLoop([&conn](net::ws::Message& into) { return readMessage(conn, into); }, appendLog);
}

void startReader(Conn& conn, LogAppender appendLog) {
  std::thread([&conn, appendLog = std::move(appendLog)] {
    runReader(conn, appendLog);
    net::releaseThreadTlsState();
  }).detach();
}

}  // namespace chat
