// Arbitrary byte streams from a server, fed to the frame reader over an in-memory transport.
// The first input byte picks the options: bit 0 compression, bits 1-2 how the transport
// splits its bytes, bits 3-4 how the control sink fails, bit 5 a size limit of 1 TiB in
// place of 4 MiB. The reader must neither crash nor hang, and a message may hold no more
// bytes than arrived (or, inflated, than the limit). With the large limit, a buffer sized by
// a declared length would pass libFuzzer's malloc limit and be reported.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "base/result.h"
#include "net/read_buffer.h"
#include "net/stream.h"
#include "net/ws/ws_reader.h"

namespace {

constexpr uint64_t kSmallLimit = uint64_t{1} << 22;
constexpr uint64_t kLargeLimit = uint64_t{1} << 40;

class FuzzStream : public net::Stream {
 public:
  FuzzStream(const uint8_t* data, size_t size, size_t chunk)
      : data_(data), size_(size), chunk_(chunk) {}
  base::Result<size_t> readSome(std::span<uint8_t> buf) override {
    if (pos_ == size_) return base::Error(base::ErrorKind::Eof, "EOF");
    size_t n = std::min({buf.size(), chunk_, size_ - pos_});
    std::memcpy(buf.data(), data_ + pos_, n);
    pos_ += n;
    return n;
  }
  base::Status writeAll(std::span<const uint8_t>) override { return {}; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t chunk_;
  size_t pos_ = 0;
};

class FuzzSink : public net::ws::ControlSink {
 public:
  explicit FuzzSink(int mode) : mode_(mode) {}
  base::Status sendControl(uint8_t opcode, std::span<const uint8_t> payload) override {
    if (opcode < 8 || payload.size() > 125) std::abort();  // only control frames go out
    switch (mode_) {
      case 1:
        return base::Error(base::ErrorKind::CloseSent, "websocket: close sent");
      case 2:
        return base::Error(base::ErrorKind::WriteBusy, "websocket: write timeout");
      case 3:
        return base::Error("write: broken pipe");
      default:
        return {};
    }
  }

 private:
  int mode_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t options = data[0];
  const bool compression = options & 1;
  static constexpr size_t kChunks[] = {SIZE_MAX, 1, 7, 4096};
  FuzzStream stream(data + 1, size - 1, kChunks[(options >> 1) & 3]);
  net::ReadBuffer buffer(stream);
  FuzzSink sink((options >> 3) & 3);
  net::ws::MessageReader reader(buffer, sink, compression);
  const uint64_t limit = (options & 0x20) ? kLargeLimit : kSmallLimit;
  reader.setMessageLimit(limit);
  for (;;) {
    auto m = reader.read();
    if (!m) break;
    if (m->type != 1 && m->type != 2) std::abort();
    if (m->data.size() > (compression ? limit : size)) std::abort();
  }
  // After the first failure the reader stays failed.
  if (reader.read().ok()) std::abort();
  return 0;
}
