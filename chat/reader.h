#pragma once

// The reader loop and the log lines of received messages: how the reader task
// (chat/reader_task.h) turns every message into text for the log.

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "chat/log_piece.h"
#include "chat/reader_task.h"
#include "net/ws/ws_reader.h"
#include "protocol/record_views.h"

namespace chat {

// Reads one whole message into the one given, whose storage it may reuse.
using MessageSource = std::function<base::Status(net::ws::Message& into)>;

// What the pieces the reader hands to the log may cost in all (pieceCost): an eighth of the
// memory the process may use, less the text engine's reserve for its caches and working
// memory (base/log_cost.h), so that the log, which never lets go of a byte, ends the reading
// before it takes the process's memory (a message passes through a few copies on its way
// there).
uint64_t defaultLogLimit();

// Whether the message after the one just read is already whole in the bytes read, so that
// reading it cannot wait.
using NextBuffered = std::function<bool()>;

// The reader loop over any source of whole messages: what runReader does with readMessage.
// One message is read into again and again, so its storage is reused from read to read. A
// piece that would take the log past logLimit is not shown: the loop ends there with "read
// error: websocket: read limit exceeded".
//
// Without nextBuffered each piece goes to appendLog by itself. With it, the pieces of every
// message that the bytes already read hold are joined, in order, and handed over together
// before a read that may wait (and whenever kJoinedBytes have gathered, so that a long batch
// still reaches the log as it is read): one hand-off to the UI thread per read, not per
// message. The log's text, its bound and the last line, which always goes by itself, are the
// same either way.
//
// Each single message whose line reached the log is told to onMessage, right after its piece.
void runReaderLoop(const MessageSource& readInto, const LogAppender& appendLog,
                   uint64_t logLimit = defaultLogLimit(), const NextBuffered& nextBuffered = {},
                   const MessageNotice& onMessage = {});

// What a piece costs the log's bound: its bytes and what the text engine keeps for it
// (base::logCost), its lines counted from its ranges of continuing lines (the first line is
// outside them, and each of the others ends with a "\n" inside one).
uint64_t pieceCost(const LogPiece& piece);

// How many bytes of joined pieces the loop gathers at most before it hands them over.
inline constexpr size_t kJoinedBytes = size_t{64} << 10;

// The log pieces of one received message, each handed to appendLog by itself: the line of a
// binary message, the raw text of one that does not decode, or the lines of its kind.
void showMessage(const net::ws::Message& message, const LogAppender& appendLog);

// showMessage for a stream of messages, with the decoded envelope and the buffer each piece is
// built in kept from one message to the next (only their capacity: nothing of one message
// shows in the next). Pieces handed over view that buffer.
class MessageLines {
 public:
  // Told of the line of each single message (kind "message") right after its piece.
  void setOnMessage(MessageNotice onMessage) { onMessage_ = std::move(onMessage); }
  void show(const net::ws::Message& message, const LogAppender& appendLog);
  // The loop's last piece: "read error: " and the failure's text.
  void showReadError(const base::Error& error, const LogAppender& appendLog);

 private:
  void showPieces(const net::ws::Message& message, const LogAppender& appendLog);
  void showEnvelope(const LogAppender& appendLog);
  void showRecord(const protocol::chatMessageView& m, const LogAppender& appendLog);
  // Hands piece_ over, with the lines after a line break in its received text marked as
  // continuing it where that text may hold one (searched).
  void handOver(const LogAppender& appendLog, bool searched);
  // Lets go of storage that one large message grew past what is worth keeping.
  void trim();

  protocol::jsonMessageView envelope_;
  std::string piece_;
  std::string_view payload_;  // of the message being shown
  base::ByteRange continued_;
  MessageNotice onMessage_;
};

}  // namespace chat
