#pragma once

// The byte-stream interface that the protocol layers (proxy exchanges, TLS, WebSocket
// framing) are written against, so that each can be tested over an in-memory stream.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"

namespace net {

class Stream {
 public:
  virtual ~Stream() = default;

  // Reads at least one and at most buf.size() bytes. The end of the stream is an Error of
  // kind Eof (or UnexpectedEof where the transport can tell the end came mid-record).
  virtual base::Result<size_t> readSome(std::span<uint8_t> buf) = 0;

  // Writes every byte of data, or fails.
  virtual base::Status writeAll(std::span<const uint8_t> data) = 0;
};

}  // namespace net
