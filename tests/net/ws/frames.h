#pragma once

// In-memory pieces for driving the frame reader without sockets: the byte stream
// (tests/support/memory_stream.h), a control sink that records every frame the client
// sends, and builders for server frames.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "net/stream.h"
#include "net/ws/ws_frame.h"
#include "net/ws/ws_reader.h"
#include "tests/support/memory_stream.h"

namespace tesk_test {

using Bytes = std::string;

struct SentFrame {
  uint8_t opcode;
  Bytes payload;
  bool operator==(const SentFrame&) const = default;
};

class RecordingSink : public net::ws::ControlSink {
 public:
  base::Status sendControl(uint8_t opcode, std::span<const uint8_t> payload) override {
    sent.push_back({opcode, Bytes(payload.begin(), payload.end())});
    if (failures.empty()) return {};
    base::Error e = failures.front();
    failures.pop_front();
    return e;
  }

  std::vector<SentFrame> sent;
  std::deque<base::Error> failures;  // what the next sends fail with, in order
};

// One unmasked server frame. `bits` adds RSV bits (0x40, 0x20, 0x10) to byte 0.
inline Bytes frame(uint8_t opcode, const Bytes& payload, bool fin = true, uint8_t bits = 0) {
  std::array<uint8_t, net::ws::kMaxHeaderSize> h{};
  size_t n = net::ws::encodeFrameHeader(fin, false, opcode, payload.size(), nullptr, h);
  h[0] |= bits;
  return Bytes(h.begin(), h.begin() + n) + payload;
}

inline Bytes be16(int code) {
  return Bytes{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// The close frame the client sends after a protocol failure with this fault.
inline SentFrame protocolClose(const std::string& fault) {
  return {net::ws::kClose, be16(1002) + fault};
}

// Raw DEFLATE of data as a permessage-deflate sender writes it: a sync flush, with the
// trailing 00 00 FF FF taken off.
inline Bytes deflateMessage(const Bytes& data, z_stream* shared = nullptr) {
  z_stream own{};
  z_stream* z = shared ? shared : &own;
  if (!shared)
    deflateInit2(z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(z, data.size()) + 16, '\0');
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z->avail_in = static_cast<uInt>(data.size());
  z->next_out = reinterpret_cast<Bytef*>(out.data());
  z->avail_out = static_cast<uInt>(out.size());
  deflate(z, Z_SYNC_FLUSH);
  out.resize(out.size() - z->avail_out);
  if (!shared) deflateEnd(z);
  out.resize(out.size() - 4);  // 00 00 FF FF
  return out;
}

// Everything one reader makes of a stream: the messages in order, then the failure text.
struct ReadAll {
  std::vector<net::ws::Message> messages;
  base::Error failure;
};

inline ReadAll readAll(net::ws::MessageReader& reader) {
  ReadAll r;
  for (;;) {
    auto m = reader.read();
    if (!m) {
      r.failure = m.error();
      return r;
    }
    r.messages.push_back(std::move(*m));
  }
}

}  // namespace tesk_test
