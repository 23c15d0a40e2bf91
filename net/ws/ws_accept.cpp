/*
 * Joins the key's text, still in Base64, to a fixed GUID and encodes the hash of both.
 */
#include "net/ws/ws_accept.h"

#include <openssl/evp.h>

#include <span>

#include "net/http/base64.h"

namespace net::ws {

namespace {
constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
}  // namespace

std::string websocketAccept(std::string_view key) {
  std::string in(key);
  in += kGuid;
  // Sized for the largest digest; SHA-1 fills 20 bytes, which become 28 characters.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(in.data(), in.size(), digest, &len, EVP_sha1(), nullptr);
  return http::base64(std::span<const uint8_t>(digest, len));
}

}  // namespace net::ws
