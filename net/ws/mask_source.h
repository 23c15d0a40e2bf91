#pragma once

// Masking keys for the client's frames from the system's cryptographic random source,
// drawn in blocks: one call into the random generator serves 256 frames, where a call per
// frame would cost as much as a small frame's encryption. Not thread-safe; the connection
// draws keys under its write lock.

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "net/ws/ws_frame.h"

namespace net::ws {

class MaskSource {
 public:
  base::Result<MaskKey> next();

 private:
  std::array<uint8_t, 1024> pool_{};
  size_t used_ = pool_.size();
};

}  // namespace net::ws
