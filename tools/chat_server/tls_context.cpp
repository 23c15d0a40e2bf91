#include "tools/chat_server/tls_context.h"

#include <openssl/err.h>

#include "net/tls_policy.h"

namespace chat_server {

std::string takeSslErrorText() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown TLS error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  const char* reason = ERR_reason_error_string(e);
  return reason ? std::string(reason) : std::string(buf);
}

base::Result<SslCtxPtr> makeServerContext(const std::string& certFile, const std::string& keyFile) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) return base::Error("cannot make TLS context: " + takeSslErrorText());
  // TLS 1.2 at least, as the client takes it; a configuration's higher minimum stays.
  const int minVersion = net::flooredMinVersion(SSL_CTX_get_min_proto_version(ctx.get()));
  if (SSL_CTX_set_min_proto_version(ctx.get(), minVersion) != 1)
    return base::Error("cannot set the TLS versions: " + takeSslErrorText());
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), certFile.c_str()) != 1)
    return base::Error("cannot load certificate " + certFile + ": " + takeSslErrorText());
  if (SSL_CTX_use_PrivateKey_file(ctx.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    return base::Error("cannot load key " + keyFile + ": " + takeSslErrorText());
  if (SSL_CTX_check_private_key(ctx.get()) != 1)
    return base::Error("key " + keyFile + " does not match certificate " + certFile);
  // A non-blocking write may take part of a buffer, and the queue's buffer may move between
  // the attempts that finish one write.
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Clients never resume sessions, so no tickets are made for them.
  SSL_CTX_set_num_tickets(ctx.get(), 0);
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
  return ctx;
}

}  // namespace chat_server
