#include "chat/reader.h"

#include <utility>

#include "chat/format_line.h"
#include "chat/json_codec.h"
#include "net/ws_frame.h"

namespace chat {

namespace {

void showEnvelope(const jsonMessage& jm, const LogAppender& appendLog) {
  if (jm.Type == "message") {
    if (jm.Message) appendLog(formatChatMessage(*jm.Message) + '\n');
  } else if (jm.Type == "messages") {
    // One append per record, so a long batch reaches the log record by record.
    for (const chatMessage& m : jm.Messages) appendLog(formatChatMessage(m) + '\n');
  } else if (jm.Type == "error") {
    appendLog("[error] " + jm.Error + '\n');
  }
}

}  // namespace

void showMessage(const net::ws::Message& message, const LogAppender& appendLog) {
  if (message.type != net::ws::kText) {
    appendLog("[non-text message type=" + std::to_string(message.type) +
              " len=" + std::to_string(message.data.size()) + "]\n");
    return;
  }
  auto jm = decodeMessage(message.data);
  if (!jm) {
    // Shown byte for byte as received; the text is never used as a format.
    std::string piece;
    piece.reserve(message.data.size() + 1);
    piece += message.data;
    piece += '\n';
    appendLog(std::move(piece));
    return;
  }
  showEnvelope(*jm, appendLog);
}

void runReaderLoop(const std::function<base::Result<net::ws::Message>()>& readOne,
                   const LogAppender& appendLog) {
  for (;;) {
    auto message = readOne();
    if (!message) {
      appendLog("read error: " + message.error().text + '\n');
      return;
    }
    showMessage(*message, appendLog);
  }
}

}  // namespace chat
