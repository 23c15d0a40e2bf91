#include "net/ws/mask_source.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstring>

namespace net::ws {

base::Result<MaskKey> MaskSource::next() {
  if (used_ + 4 > pool_.size()) {
    if (RAND_bytes(pool_.data(), static_cast<int>(pool_.size())) != 1) {
      ERR_clear_error();
      return base::Error("crypto/rand: random source failed");
    }
    used_ = 0;
  }
  MaskKey key;
  std::memcpy(key.data(), pool_.data() + used_, 4);
  // A key is used once; its bytes are not left behind for a later caller.
  std::memset(pool_.data() + used_, 0, 4);
  used_ += 4;
  return key;
}

}  // namespace net::ws
