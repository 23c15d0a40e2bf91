#include "net/ws/ws_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "net/ws/inflate.h"
#include "net/ws/message_buffer.h"
#include "net/ws/message_limit.h"
#include "net/ws/ws_close.h"
#include "net/ws/ws_frame.h"
#include "net/ws/ws_header_faults.h"

namespace net::ws {

namespace {

// The protocol's own bound on a message: its length must fit a signed 64-bit count.
constexpr uint64_t kMaxMessageLength = INT64_MAX;

base::Error limitExceeded() { return base::Error("websocket: read limit exceeded"); }

// The byte stream ending cleanly is, to the WebSocket, a connection that went away without a
// close frame; every other failure of the transport keeps its own text.
base::Error streamFailure(base::Error e) {
  if (e.kind == base::ErrorKind::Eof) {
    return {base::ErrorKind::Eof, "websocket: close 1006 (abnormal closure): unexpected EOF"};
  }
  return e;
}

}  // namespace

struct MessageReader::State {
  ReadBuffer& buf;
  ControlSink& sink;
  bool compression;
  uint64_t limit = defaultMessageLimit();
  bool inProgress = false;  // FIN of the last data frame was clear
  std::optional<base::Error> failure;
  std::optional<Inflater> inflater;  // made with the first compressed message

  State(ReadBuffer& b, ControlSink& s, bool c) : buf(b), sink(s), compression(c) {}

  base::Status readMessage(Message& msg);
  base::Error protocolFailure(const std::string& fault);
  // Handles one control frame; an error ends the read, nothing means "read on".
  std::optional<base::Error> handleControl(uint8_t opcode, std::span<const uint8_t> payload);
  // Reads a data frame's payload onto the message. `fin` says this frame ends the message,
  // so that its length bounds the last step by which the message grows.
  base::Status readPayload(uint64_t length, bool fin, MessageBuffer& out, bool compressed);
};

base::Error MessageReader::State::protocolFailure(const std::string& fault) {
  // The read ends the same way whether or not the close frame could be written.
  std::string payload = closePayload(kCloseProtocolError, fault);
  (void)sink.sendControl(kClose,
                         {reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
  return base::Error("websocket: " + fault);
}

std::optional<base::Error> MessageReader::State::handleControl(uint8_t opcode,
                                                               std::span<const uint8_t> payload) {
  if (opcode == kPong) return std::nullopt;
  if (opcode == kPing) {
    auto st = sink.sendControl(kPong, payload);
    // A close already sent, or a write lock that stayed busy, costs only this pong; a write
    // that timed out part-way has broken the stream and ends the read like any failure.
    if (st || st.error().kind == base::ErrorKind::CloseSent ||
        st.error().kind == base::ErrorKind::WriteBusy) {
      return std::nullopt;
    }
    return st.error();
  }
  CloseFrame close = parseClosePayload(payload);
  if (!close.fault.empty()) return protocolFailure(close.fault);
  std::string answer = closePayload(close.code, {});
  (void)sink.sendControl(kClose, {reinterpret_cast<const uint8_t*>(answer.data()), answer.size()});
  return base::Error(closeFailureText(close.code, close.reason));
}

base::Status MessageReader::State::readPayload(uint64_t length, bool fin, MessageBuffer& out,
                                               bool compressed) {
  while (length > 0) {
    // The size limit counts the bytes that arrived, never what a header declares: a frame
    // that declares more than fits is read for as long as its bytes do fit.
    const uint64_t left = limit > out.size() ? limit - out.size() : 0;
    const uint64_t room = fin ? std::min(length, left) : left;
    const size_t cap = static_cast<size_t>(std::min<uint64_t>(room, SIZE_MAX));
    if (buf.size() > 0) {
      auto chunk = buf.data().first(static_cast<size_t>(std::min<uint64_t>(length, buf.size())));
      if (compressed) {
        if (auto st = inflater->feed(chunk, out, limit); !st) return st;
      } else {
        if (chunk.size() > left) return limitExceeded();
        out.append(chunk, cap);
      }
      buf.consume(chunk.size());
      length -= chunk.size();
      continue;
    }
    if (!compressed && length >= ReadBuffer::kSize) {
      if (cap == 0) return limitExceeded();
      // A large payload goes from the transport straight into the message's own room.
      auto n = buf.read(out.room(static_cast<size_t>(std::min<uint64_t>(length, cap)), cap));
      if (!n) return streamFailure(n.takeError());
      out.commit(*n);
      length -= *n;
      continue;
    }
    if (auto st = buf.readMore(); !st) return streamFailure(st.error());
  }
  return {};
}

base::Status MessageReader::State::readMessage(Message& msg) {
  msg.type = 0;
  MessageBuffer out(msg.data);
  bool compressed = false;
  uint64_t total = 0;
  for (;;) {
    if (auto st = buf.fill(2); !st) return streamFailure(st.error());
    FrameStart start = parseFrameStart(buf.data()[0], buf.data()[1]);
    const bool plain = plainDataStart(start, inProgress);
    std::string faults = plain ? std::string() : headerFaults(start, compression, inProgress);
    const bool control = isControl(start.opcode);
    if (start.opcode <= kBinary) inProgress = !start.fin;
    if (!faults.empty()) return protocolFailure(faults);

    const size_t headerSize = 2 + extraHeaderSize(start);
    if (auto st = buf.fill(headerSize); !st) return streamFailure(st.error());
    const uint64_t length = payloadLength(start, buf.data().subspan(2));
    buf.consume(headerSize);
    if (length > kMaxMessageLength) return limitExceeded();

    if (control) {
      // At most kMaxControlFramePayload bytes, which the read buffer always holds whole.
      if (auto st = buf.fill(length); !st) return streamFailure(st.error());
      std::array<uint8_t, kMaxControlFramePayload> payload{};
      std::memcpy(payload.data(), buf.data().data(), length);
      buf.consume(length);
      if (auto err = handleControl(start.opcode, {payload.data(), length})) return *err;
      continue;
    }

    if (start.opcode != kContinuation) {
      msg.type = start.opcode;
      compressed = compression && start.rsv1;
      if (compressed) {
        if (!inflater) inflater.emplace();
        if (auto st = inflater->begin(); !st) return st.error();
      }
    }
    if (length > kMaxMessageLength - total) return limitExceeded();
    total += length;
    if (start.fin && !compressed && total == length && length <= buf.size() && length <= limit) {
      // The common case: a whole message in one frame, already buffered; one exact copy.
      msg.data.assign(reinterpret_cast<const char*>(buf.data().data()), length);
      buf.consume(length);
      return {};
    }
    // A compressed message is counted by its inflated size as it inflates, a plain one by
    // its payload as it arrives.
    if (auto st = readPayload(length, start.fin, out, compressed); !st) return st.error();
    if (start.fin) {
      if (compressed) {
        if (auto st = inflater->finish(out, limit); !st) return st.error();
      }
      out.finish();
      return {};
    }
  }
}

MessageReader::MessageReader(ReadBuffer& buffer, ControlSink& sink, bool compression)
    : state_(std::make_unique<State>(buffer, sink, compression)) {}

MessageReader::~MessageReader() = default;

void MessageReader::setMessageLimit(uint64_t bytes) { state_->limit = bytes; }

bool MessageReader::nextMessageBuffered() const {
  const auto& s = *state_;
  if (s.failure || s.inProgress) return false;
  const std::span<const uint8_t> data = s.buf.data();
  if (data.size() < 2) return false;
  const FrameStart start = parseFrameStart(data[0], data[1]);
  if (!start.fin || (start.opcode != kText && start.opcode != kBinary)) return false;
  const size_t headerSize = 2 + extraHeaderSize(start);
  if (data.size() < headerSize) return false;
  return payloadLength(start, data.subspan(2)) <= data.size() - headerSize;
}

base::Result<Message> MessageReader::read() {
  Message msg;
  if (auto st = read(msg); !st) return st.error();
  return msg;
}

base::Status MessageReader::read(Message& msg) {
  auto& s = *state_;
  if (s.failure) return *s.failure;
  if (msg.data.capacity() > kKeptCapacity) std::string().swap(msg.data);
  auto st = s.readMessage(msg);
  if (!st) s.failure = st.error();
  return st;
}

}  // namespace net::ws
