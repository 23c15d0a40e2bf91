#pragma once

// The server's TLS settings: its certificate chain and key, TLS 1.2 at least, and the write
// modes that non-blocking sockets need.

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "base/result.h"

namespace chat_server {

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;

base::Result<SslCtxPtr> makeServerContext(const std::string& certFile, const std::string& keyFile);

// The text of OpenSSL's oldest queued error, and the queue cleared.
std::string takeSslErrorText();

}  // namespace chat_server
