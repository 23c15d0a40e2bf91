#include "net/ws/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace net::ws {

namespace {

constexpr size_t kKeptRoom = 64 * 1024;

base::Error zlibError(const char* what, const z_stream* z, int rc) {
  std::string text = std::string("flate: ") + what + ": ";
  text += z->msg ? z->msg : "error " + std::to_string(rc);
  return base::Error(text);
}
}  // namespace

Deflater::Deflater(int level) : z_(new z_stream{}) {
  // Negative window bits: raw DEFLATE, no zlib header or checksum.
  ready_ = deflateInit2(z_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

Deflater::~Deflater() {
  if (ready_) deflateEnd(z_);
  delete z_;
}

base::Result<std::span<const uint8_t>> Deflater::compress(std::span<const uint8_t> message) {
  if (!ready_) return base::Error("flate: cannot start compressor");
  // No context takeover: every message starts from an empty window.
  if (int rc = deflateReset(z_); rc != Z_OK) return zlibError("reset", z_, rc);
  // The room starts small and doubles as the output needs it, so a message that compresses
  // well never takes room for its whole size; room grown for a large message is let go at
  // the next one, so the buffer does not keep the largest message's size for good.
  if (out_.capacity() > kKeptRoom) std::vector<uint8_t>().swap(out_);
  out_.resize(std::min<size_t>(deflateBound(z_, message.size()) + 16, kKeptRoom));
  z_->next_in = const_cast<Bytef*>(message.data());
  z_->avail_in = static_cast<uInt>(message.size());
  size_t produced = 0;
  for (;;) {
    z_->next_out = out_.data() + produced;
    z_->avail_out = static_cast<uInt>(out_.size() - produced);
    int rc = deflate(z_, Z_SYNC_FLUSH);
    produced = out_.size() - z_->avail_out;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return zlibError("compress", z_, rc);
    if (z_->avail_in == 0 && z_->avail_out > 0) break;
    out_.resize(out_.size() * 2);
  }
  static const uint8_t kTail[4] = {0x00, 0x00, 0xFF, 0xFF};
  if (produced >= 4 && std::memcmp(out_.data() + produced - 4, kTail, 4) == 0) produced -= 4;
  return std::span<const uint8_t>(out_.data(), produced);
}

}  // namespace net::ws
