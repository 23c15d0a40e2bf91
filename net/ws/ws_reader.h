#pragma once

// The receiving side of the client's WebSocket connection: assembles whole messages from
// the server's frames, answers pings and close frames, and refuses malformed frames. It
// reads through the connection's read buffer and writes control frames through a sink, so
// it runs the same over TLS and over an in-memory stream.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"
#include "net/read_buffer.h"

namespace net::ws {

struct Message {
  int type = 0;      // 1 text, 2 binary
  std::string data;  // the payloads of all its frames joined (and inflated where compressed)
};

// Where the reader's own control frames go: pongs, the answer to a close, the close after a
// protocol failure.
class ControlSink {
 public:
  virtual ~ControlSink() = default;

  // Sends one control frame (FIN set, masked with a fresh key) within the 1-second control
  // deadline, which bounds both the wait for the write lock and the write. Fails with kind
  // CloseSent once a close frame has gone out, with kind WriteBusy ("websocket: write
  // timeout") when the write lock stayed busy, otherwise with the write's own failure.
  virtual base::Status sendControl(uint8_t opcode, std::span<const uint8_t> payload) = 0;
};

class MessageReader {
 public:
  MessageReader(ReadBuffer& buffer, ControlSink& sink, bool compression);
  ~MessageReader();
  MessageReader(const MessageReader&) = delete;
  MessageReader& operator=(const MessageReader&) = delete;

  // Reads one whole message. After a failure every later call fails the same way.
  base::Result<Message> read();

  // The same into msg, whose storage is reused: a caller that hands the last message back
  // reads the next one without allocating, as long as it fits what the string already holds.
  // A string that grew past kKeptCapacity is let go before the read, so one huge message
  // does not keep its memory for the life of the connection. On failure msg holds nothing
  // of use.
  base::Status read(Message& msg);

  // Whether the next message is whole in the read buffer, in one frame, so that reading it
  // cannot wait for the transport. False whenever that is not certain (a control frame comes
  // first, the message is fragmented, or a failure has ended the reading).
  bool nextMessageBuffered() const;

  // The most storage a reused message keeps from one read to the next.
  static constexpr size_t kKeptCapacity = size_t{4} << 20;

  // The largest message (counted inflated, where compressed) that read() accepts before it
  // fails with "websocket: read limit exceeded"; defaultMessageLimit() unless set.
  void setMessageLimit(uint64_t bytes);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace net::ws
