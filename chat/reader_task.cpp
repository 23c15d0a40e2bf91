// The reader task on its own thread, over the real connection.

#include "chat/reader_task.h"

#include <thread>
#include <utility>

#include "chat/read_message.h"
#include "chat/reader.h"
#include "net/tls_stream.h"

namespace chat {

void runReader(Conn& conn, const LogAppender& appendLog, HandOff handOff,
               const MessageNotice& onMessage) {
  MessageStream stream(conn);
  // Both lambdas borrow the local stream, which is sound because the loop runs to its end inside
  // this call; an empty NextBuffered selects piece-by-piece hand-off.
  runReaderLoop(
      [&stream](net::ws::Message& into) { return stream.read(into); }, appendLog, defaultLogLimit(),
      handOff == HandOff::EachRead ? NextBuffered([&stream] { return stream.nextBuffered(); })
                                   : NextBuffered(),
      onMessage);
}

void startReader(Conn& conn, LogAppender appendLog, HandOff handOff, MessageNotice onMessage) {
  // The closure owns the callbacks, since startReader returns while the thread runs, but only
  // refers to conn, which must outlive the reading.
  std::thread([&conn, appendLog = std::move(appendLog), handOff, onMessage = std::move(onMessage)] {
    runReader(conn, appendLog, handOff, onMessage);
    // Comes last and on the reader's own thread, once runReader has returned and its MessageStream
    // is destroyed.
    net::releaseThreadTlsState();
  }).detach();
}

}  // namespace chat
