#include "chat/reader.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/log_cost.h"
#include "chat/format_line.h"
#include "chat/log_piece.h"
#include "net/ws/message_limit.h"
#include "net/ws/ws_frame.h"
#include "protocol/json_codec.h"

namespace chat {

namespace {

void appendNumber(std::string& out, int64_t value) {
  // The longest int64_t is 20 characters with its sign, so the conversion always fits and ec needs
  // no check.
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

}  // namespace

void MessageLines::showEnvelope(const LogAppender& appendLog) {
  const protocol::jsonMessageView& jm = envelope_;
  if (jm.Type == "message") {
    if (!jm.Message) return;
    showRecord(*jm.Message, appendLog);
    if (onMessage_) onMessage_(std::string_view(piece_).substr(0, piece_.size() - 1));
  } else if (jm.Type == "messages") {
    // One append per record, so a long batch reaches the log record by record.
    for (const protocol::chatMessageView& m : jm.Messages) showRecord(m, appendLog);
  } else if (jm.Type == "error") {
    piece_.clear();
    piece_.reserve(jm.Error.size() + 9);
    piece_ += "[error] ";
    piece_ += jm.Error;
    piece_ += '\n';
    handOver(appendLog, mayHoldBreak(jm.Error, payload_));
  }
}

void MessageLines::showRecord(const protocol::chatMessageView& m, const LogAppender& appendLog) {
  piece_.clear();
  appendChatMessage(piece_, m);
  piece_ += '\n';
  handOver(appendLog, mayHoldBreak(m.Id, payload_) || mayHoldBreak(m.Body, payload_));
}

void MessageLines::handOver(const LogAppender& appendLog, bool searched) {
  appendLog(pieceOf(piece_, searched, continued_));
}

void MessageLines::show(const net::ws::Message& message, const LogAppender& appendLog) {
  showPieces(message, appendLog);
  trim();
}

void MessageLines::trim() {
  // The same bound as the frame reader's for the message it reads into.
  constexpr size_t kKept = net::ws::MessageReader::kKeptCapacity;
  // clear() keeps the capacity, so the swap with an empty string is what gives the storage back.
  if (piece_.capacity() > kKept) std::string().swap(piece_);
  envelope_.texts.trim(kKept);
  if (envelope_.Messages.capacity() * sizeof(protocol::chatMessageView) > kKept) {
    std::vector<protocol::chatMessageView>().swap(envelope_.Messages);
  }
}

void MessageLines::showPieces(const net::ws::Message& message, const LogAppender& appendLog) {
  if (message.type != net::ws::kText) {
    piece_.clear();
    piece_ += "[non-text message type=";
    appendNumber(piece_, message.type);
    piece_ += " len=";
    appendNumber(piece_, static_cast<int64_t>(message.data.size()));
    piece_ += "]\n";
    handOver(appendLog, false);
    return;
  }
  payload_ = message.data;
  if (!protocol::decodeMessage(message.data, envelope_)) {
    // Shown byte for byte as received; the text is never used as a format.
    piece_.clear();
    piece_.reserve(message.data.size() + 1);
    piece_ += message.data;
    piece_ += '\n';
    handOver(appendLog, true);
    return;
  }
  showEnvelope(appendLog);
}

void MessageLines::showReadError(const base::Error& error, const LogAppender& appendLog) {
  piece_.clear();
  piece_ += "read error: ";
  piece_ += error.text;
  piece_ += '\n';
  handOver(appendLog, true);
}

void showMessage(const net::ws::Message& message, const LogAppender& appendLog) {
  MessageLines().show(message, appendLog);
}

uint64_t defaultLogLimit() {
  const uint64_t eighth = net::ws::memoryBound() / 8;
  // A process allowed too little for the reserve still shows what an eighth holds.
  return eighth > 2 * base::kEngineReserve ? eighth - base::kEngineReserve : eighth / 2;
}

uint64_t pieceCost(const LogPiece& piece) {
  uint64_t lines = 1;
  for (const base::ByteRange& r : piece.continued) {
    const std::string_view within = piece.text.substr(r.begin, r.end - r.begin);
    lines += static_cast<uint64_t>(std::count(within.begin(), within.end(), '\n'));
  }
  return base::logCost(piece.text.size(), lines, piece.continued.size());
}

void runReaderLoop(const MessageSource& readInto, const LogAppender& appendLog, uint64_t logLimit,
                   const NextBuffered& nextBuffered, const MessageNotice& onMessage) {
  MessageLines lines;
  net::ws::Message message;
  uint64_t logged = 0;
  bool full = false;
  // The pieces not yet handed over, when they are joined.
  const bool joining = static_cast<bool>(nextBuffered);
  // Only pieces under kJoinedBytes are joined, and they go once kJoinedBytes have gathered, so
  // joined stays under twice that (and holds at most one range per two of its bytes): both
  // keep their storage from hand-off to hand-off.
  std::string joined;
  std::vector<base::ByteRange> joinedContinued;  // relative to joined
  auto handOver = [&] {
    if (joined.empty()) return;
    appendLog(LogPiece{joined, joinedContinued});
    joined.clear();
    joinedContinued.clear();
  };
  // A plain lambda, not a LogAppender: bounded calls it for every piece.
  auto deliver = [&](const LogPiece& piece) {
    if (!joining) {
      appendLog(piece);
      return;
    }
    if (piece.text.size() >= kJoinedBytes) {
      // A large piece goes as it is, without a copy, after what was gathered before it.
      handOver();
      appendLog(piece);
      return;
    }
    for (const base::ByteRange& r : piece.continued)
      joinedContinued.push_back({joined.size() + r.begin, joined.size() + r.end});
    joined += piece.text;
    if (joined.size() >= kJoinedBytes) handOver();
  };
  // A line that the bound kept out of the log tells nothing either.
  if (onMessage) {
    lines.setOnMessage([&](std::string_view line) {
      if (!full) onMessage(line);
    });
  }
  const LogAppender bounded = [&](const LogPiece& piece) {
    const uint64_t cost = pieceCost(piece);
    if (full || cost > logLimit - logged) {
      full = true;
      return;
    }
    logged += cost;
    deliver(piece);
  };
  for (;;) {
    if (auto st = readInto(message); !st) {
      handOver();
      lines.showReadError(st.error(), appendLog);
      return;
    }
    lines.show(message, bounded);
    if (full) {
      handOver();
      lines.showReadError(base::Error("websocket: read limit exceeded"), appendLog);
      return;
    }
    if (joining && !nextBuffered()) handOver();
  }
}

}  // namespace chat
