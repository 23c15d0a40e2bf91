#pragma once

// Inflation of compressed messages (permessage-deflate, RFC 7692, no context takeover): raw
// DEFLATE, fed the payload as it arrives and written straight into the message, counted
// against the message size limit by its inflated size.

#include <cstdint>
#include <memory>
#include <span>

#include "base/result.h"
#include "net/ws/message_buffer.h"

namespace net::ws {

class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Starts a message with a fresh inflater state: nothing carries over from the last one.
  base::Status begin();

  // Inflates the next piece of the joined payload onto out. Fails with the inflater's text
  // for corrupt data, or with "websocket: read limit exceeded" once out would pass limit.
  base::Status feed(std::span<const uint8_t> in, MessageBuffer& out, uint64_t limit);

  // Ends the message: feeds 00 00 FF FF and the empty final stored block 01 00 00 FF FF, after
  // which the stream must have ended.
  base::Status finish(MessageBuffer& out, uint64_t limit);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace net::ws
