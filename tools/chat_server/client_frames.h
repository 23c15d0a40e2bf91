#pragma once

// Reads what a client sends after the handshake: whole messages from masked frames, control
// frames, and the faults for which the server closes the connection (RFC 6455 sections 5
// and 7). Pure: bytes go in, events come out, so every rule is testable without sockets.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace chat_server {

struct ClientEvent {
  enum Kind { Text, Binary, Ping, Pong, Close, Fault };
  Kind kind = Text;
  std::string payload;  // the message, or the control frame's payload
  int code = 0;         // Close: the code (1005 when none); Fault: the code to close with
  std::string reason;   // Close: the reason; Fault: the reason to close with
};

class ClientFrameReader {
 public:
  explicit ClientFrameReader(size_t maxMessage) : maxMessage_(maxMessage) {}

  // Takes more bytes from the stream.
  void feed(std::span<const uint8_t> bytes);

  // The next event the bytes fed so far make whole, if any. After a Fault or a Close nothing
  // more is read.
  std::optional<ClientEvent> next();

  // Bytes held: an unfinished frame and the parts of an unfinished message.
  size_t buffered() const { return buf_.size() - pos_ + message_.size(); }

 private:
  std::optional<ClientEvent> fail(int code, std::string reason);

  size_t maxMessage_;
  std::string buf_;
  size_t pos_ = 0;
  std::string message_;
  int messageKind_ = 0;  // opcode of the message in progress, 0 for none
  bool done_ = false;
};

}  // namespace chat_server
