// The server's reader of client frames over any bytes, fed in pieces whose size the first
// byte picks: it never holds more than a frame and a message, and nothing follows its end.

#include <cstdint>
#include <cstdlib>

#include "tools/chat_server/client_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  constexpr size_t kMax = 4096;
  chat_server::ClientFrameReader r(kMax);
  bool ended = false;
  for (size_t at = 1; at < size; at += piece) {
    size_t n = size - at < piece ? size - at : piece;
    r.feed({data + at, n});
    while (auto ev = r.next()) {
      if (ended) std::abort();
      if (ev->kind == chat_server::ClientEvent::Fault ||
          ev->kind == chat_server::ClientEvent::Close)
        ended = true;
      if (ev->kind == chat_server::ClientEvent::Text ||
          ev->kind == chat_server::ClientEvent::Binary)
        if (ev->payload.size() > kMax) std::abort();
    }
    if (r.buffered() > 2 * kMax + 14 + piece) std::abort();
  }
  return 0;
}
