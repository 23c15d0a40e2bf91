// The reader task on its own thread, over the real connection.

#include "chat/reader_task.h"

#include <thread>
#include <utility>

#include "chat/read_message.h"
#include "chat/reader.h"
#include "net/tls_stream.h"

namespace chat {

void runReader(Conn& conn, const LogAppender& appendLog, HandOff handOff) {
  MessageStream stream(conn);
  runReaderLoop(
      [&stream](net::ws::Message& into) { return stream.read(into); }, appendLog, defaultLogLimit(),
      handOff == HandOff::EachRead ? NextBuffered([&stream] { return stream.nextBuffered(); })
                                   : NextBuffered());
}

void startReader(Conn& conn, LogAppender appendLog, HandOff handOff) {
  std::thread([&conn, appendLog = std::move(appendLog), handOff] {
    runReader(conn, appendLog, handOff);
    net::releaseThreadTlsState();
  }).detach();
}

}  // namespace chat
