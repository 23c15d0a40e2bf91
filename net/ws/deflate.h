#pragma once

// Compression of outgoing messages for permessage-deflate without context takeover
// (RFC 7692): each message is raw DEFLATE on its own, flushed to a byte boundary, with the
// final 00 00 FF FF of the flush removed.

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

struct z_stream_s;

namespace net::ws {

class Deflater {
 public:
  explicit Deflater(int level = 1);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // The compressed form of one whole message. The span stays valid until the next call.
  base::Result<std::span<const uint8_t>> compress(std::span<const uint8_t> message);

 private:
  z_stream_s* z_;
  bool ready_;
  std::vector<uint8_t> out_;
};

}  // namespace net::ws
