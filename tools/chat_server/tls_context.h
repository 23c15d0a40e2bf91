#pragma once

// The server's TLS settings: its certificate chain and key, TLS 1.2 at least (or the
// system configuration's higher minimum), and the write modes that non-blocking sockets need.

#include <string>

#include "base/result.h"
#include "net/openssl_ptr.h"

namespace chat_server {

using net::SslCtxPtr;
using net::SslPtr;

base::Result<SslCtxPtr> makeServerContext(const std::string& certFile, const std::string& keyFile);

// The text of OpenSSL's oldest queued error, and the queue cleared.
std::string takeSslErrorText();

}  // namespace chat_server
