// Sending one request: encode, send as one text message, then the echo line on standard
// output.

#include <unistd.h>

#include "chat/conn.h"
#include "chat/connection.h"
#include "chat/fatal.h"
#include "protocol/json_codec.h"

namespace chat {

namespace {

// One unbuffered write(2), continued only if the system takes part of it. SIGPIPE keeps its
// default here: a closed pipe on standard output ends the process.
void echo(const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;  // a failed echo is ignored
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::optional<SendError> trySendMessage(Conn& conn, const protocol::jsonMessage& req) {
  auto encoded = protocol::encodeMessage(req);
  if (!encoded) return SendError{SendError::Marshal, encoded.error()};
  const std::string& bytes = *encoded;
  if (auto st = conn.writeMessage(net::ws::kText,
                                  {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
      !st) {
    return SendError{SendError::Write, st.error()};
  }
  echo("sent: " + bytes + "\n");
  return std::nullopt;
}

void sendMessage(Conn& conn, protocol::jsonMessage req) {
  auto failed = trySendMessage(conn, req);
  if (!failed) return;
  if (failed->kind == SendError::Write && conn.abandoned()) return;
  fatal((failed->kind == SendError::Marshal ? "json marshal error: " : "write error: ") +
        failed->error.text);
}

bool abandonHeldWrite(Conn& conn, std::chrono::milliseconds held) {
  if (!conn.dataWriteHeldFor(held)) return false;
  conn.abandon();
  return true;
}

}  // namespace chat
