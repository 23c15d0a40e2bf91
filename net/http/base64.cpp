/*
 * Encodes through OpenSSL into a string sized beforehand.
 */
#include "net/http/base64.h"

#include <openssl/evp.h>

namespace net::http {

std::string base64(std::span<const uint8_t> bytes) {
  // Four characters per started group of three, plus the NUL EVP_EncodeBlock writes: 5 bytes
  // reserve 9 and keep 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace net::http
