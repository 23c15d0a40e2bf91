#include "net/ws/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace net::ws {

namespace {

// The sync-flush marker that the sender stripped, then an empty final stored block, so that
// the stream ends cleanly right after the message.
constexpr std::array<uint8_t, 9> kTail = {0x00, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0xFF, 0xFF};

base::Error limitExceeded() { return base::Error("websocket: read limit exceeded"); }

}  // namespace

struct Inflater::State {
  z_stream z{};
  bool initialised = false;
  bool ended = false;

  ~State() {
    if (initialised) inflateEnd(&z);
  }

  base::Error zlibError(int rc) const {
    if (z.msg) return base::Error(z.msg);
    if (rc == Z_MEM_ERROR) return base::Error("out of memory while inflating");
    return base::Error("invalid compressed data");
  }
};

Inflater::Inflater() : state_(std::make_unique<State>()) {}
Inflater::~Inflater() = default;

base::Status Inflater::begin() {
  auto& s = *state_;
  s.ended = false;
  // Negative window bits: raw DEFLATE without the zlib header and checksum.
  int rc = s.initialised ? inflateReset(&s.z) : inflateInit2(&s.z, -MAX_WBITS);
  if (rc != Z_OK) return s.zlibError(rc);
  s.initialised = true;
  return {};
}

base::Status Inflater::feed(std::span<const uint8_t> in, MessageBuffer& out, uint64_t limit) {
  auto& s = *state_;
  s.z.next_in = const_cast<Bytef*>(in.data());
  s.z.avail_in = static_cast<uInt>(in.size());
  while (!s.ended && s.z.avail_in > 0) {
    uint64_t left = limit > out.size() ? limit - out.size() : 0;
    // At the limit, one byte of scratch tells whether the stream has more to give.
    uint8_t probe = 0;
    std::span<uint8_t> room{&probe, 1};
    if (left > 0) {
      // Inflated data runs a few times the size of its input; room of that size from the
      // start also lets zlib take its fast path, which wants 258 bytes of output room.
      const size_t cap = static_cast<size_t>(std::min<uint64_t>(left, SIZE_MAX));
      const size_t guess = std::clamp<size_t>(size_t{4} * s.z.avail_in, 512, 1 << 16);
      room = out.room(std::min(cap, guess), cap, guess);
    }
    s.z.next_out = room.data();
    s.z.avail_out = static_cast<uInt>(room.size());
    uInt inBefore = s.z.avail_in;
    int rc = inflate(&s.z, Z_NO_FLUSH);
    size_t produced = room.size() - s.z.avail_out;
    if (left == 0 && produced > 0) return limitExceeded();
    if (left > 0) out.commit(produced);
    if (rc == Z_STREAM_END) {
      s.ended = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return s.zlibError(rc);
    } else if (produced == 0 && s.z.avail_in == inBefore) {
      return s.zlibError(rc);  // no progress is possible: never spin
    }
  }
  // Whatever follows the end of the DEFLATE stream is ignored.
  return {};
}

base::Status Inflater::finish(MessageBuffer& out, uint64_t limit) {
  if (auto st = feed(kTail, out, limit); !st) return st;
  if (!state_->ended) return base::Error("compressed message ends inside a block");
  return {};
}

}  // namespace net::ws
