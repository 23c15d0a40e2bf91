#pragma once

// The connection's 4096-byte read buffer. Whatever arrived behind the server's answer to the
// opening handshake is primed into it as the first bytes of the message stream, which the
// frame reader then takes from the same buffer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"
#include "net/stream.h"

namespace net {

class ReadBuffer {
 public:
  static constexpr size_t kSize = 4096;

  explicit ReadBuffer(Stream& stream) : stream_(&stream) {}

  // The bytes buffered and not yet consumed.
  std::span<const uint8_t> data() const { return {buf_.data() + begin_, end_ - begin_}; }
  size_t size() const { return end_ - begin_; }
  void consume(size_t n) { begin_ += n; }

  // Makes at least n bytes (n <= kSize) available in data(), reading as often as needed.
  // Inline for the frame reader's common case, bytes already there.
  base::Status fill(size_t n) { return size() >= n ? base::Status() : fillFromStream(n); }

  // One read from the stream into the free room of the buffer (compacting it first); fails
  // when the buffer is already full.
  base::Status readMore();

  // Copies up to out.size() bytes into out: buffered bytes first; when none are buffered,
  // one read from the stream. Large reads bypass the buffer and go straight into out.
  base::Result<size_t> read(std::span<uint8_t> out);

  // Puts bytes between those buffered and the stream, as if they had been read already (the
  // bytes that came behind the upgrade's answer). Precondition: bytes.size() <= kSize - size(),
  // checked by an assertion; a build without assertions keeps only what fits.
  void prime(std::span<const uint8_t> bytes);

 private:
  void compact();
  base::Status fillFromStream(size_t n);

  Stream* stream_;
  std::array<uint8_t, kSize> buf_{};
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace net
