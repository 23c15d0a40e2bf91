/*
 * Finds out why a TLS client on this machine could not connect to a server with given settings,
 * without using a socket. Each probe builds the server's context through withServer and runs a
 * handshake against it in memory, giving no value on success and a reason on failure.
 * unsupportedOffer uses a client with its limits lifted, so a failure there points at the library;
 * configurationRefuses uses a client as the OpenSSL configuration leaves it. whyUnreachable asks
 * them in that order. The last two functions read single settings from such a configured client.
 */
#include "tests/support/tls_probe.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace testsupport {

namespace {

// The reason of the oldest error on OpenSSL's queue, which is then cleared.
std::string takeReason() {
  unsigned long e = ERR_peek_error();
  const char* r = e ? ERR_reason_error_string(e) : nullptr;
  ERR_clear_error();
  return r ? r : "";
}

// Runs a handshake between a client and a server context over memory, and tells why it
// failed: the client's reason as the TLS layer gives it (the certificate check's text for a
// refused certificate), else the server's.
std::optional<std::string> handshakeInMemory(SSL_CTX* clientCtx, SSL_CTX* serverCtx) {
  net::SslPtr client(SSL_new(clientCtx));
  net::SslPtr server(SSL_new(serverCtx));
  if (!client || !server) return "cannot make a session: " + takeReason();
  BIO* toServer = BIO_new(BIO_s_mem());
  BIO* toClient = BIO_new(BIO_s_mem());
  // An empty memory BIO normally reports end of file. With -1 it asks for a retry, so a side that
  // has run out of input reports SSL_ERROR_WANT_READ and waits for its peer.
  BIO_set_mem_eof_return(toServer, -1);
  BIO_set_mem_eof_return(toClient, -1);
  // Each memory BIO is one side's write BIO and the other's read BIO.
  BIO_up_ref(toServer);
  BIO_up_ref(toClient);
  // SSL_set_bio takes over one reference to each BIO it is given. Both sessions use both BIOs, so
  // the extra references above keep the first session freed from destroying what the second still
  // holds.
  SSL_set_bio(client.get(), toClient, toServer);
  SSL_set_bio(server.get(), toServer, toClient);
  SSL_set_connect_state(client.get());
  SSL_set_accept_state(server.get());
  bool clientDone = false, serverDone = false;
  std::optional<std::string> clientFailed, serverFailed;
  auto step = [](SSL* ssl, bool& done, std::optional<std::string>& failed) {
    if (done || failed) return;
    // SSL_get_error also looks at the error queue, so an old entry left there could turn a plain
    // wait into a failure.
    ERR_clear_error();
    int rc = SSL_do_handshake(ssl);
    if (rc == 1) {
      done = true;
      return;
    }
    if (SSL_get_error(ssl, rc) == SSL_ERROR_WANT_READ) return;
    long verify = SSL_get_verify_result(ssl);
    std::string reason = takeReason();
    // The verify result says more than the queue's general reason, for example that the
    // certificate has expired, so it takes precedence.
    if (verify != X509_V_OK) reason = X509_verify_cert_error_string(verify);
    failed = reason.empty() ? "handshake failed" : reason;
  };
  // A handshake takes a few flights; each round moves one flight each way.
  for (int round = 0; round < 16 && !(clientDone && serverDone); ++round) {
    step(client.get(), clientDone, clientFailed);
    step(server.get(), serverDone, serverFailed);
    // Stops early once both sides have finished or failed and no bytes are in transit. A side that
    // is still waiting gets another round, so a client can read the alert of a server that failed
    // and report it as its own reason.
    if ((clientFailed || clientDone) && (serverFailed || serverDone) &&
        BIO_ctrl_pending(toClient) == 0 && BIO_ctrl_pending(toServer) == 0) {
      break;
    }
  }
  if (clientFailed) return clientFailed;
  if (serverFailed) return serverFailed;
  if (!clientDone || !serverDone) return "the handshake did not finish";
  return std::nullopt;
}

// Runs f with a server context that lives until f returns. If the context cannot be built, the
// exception's text becomes the reason and f is not called.
std::optional<std::string> withServer(
    const ServerTls& tls, const std::function<std::optional<std::string>(SSL_CTX*)>& f) {
  net::SslCtxPtr server;
  try {
    server = makeServerContext(tls);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return f(server.get());
}

std::string versionName(int v) {
  switch (v) {
    case TLS1_VERSION:
      return "TLSv1";
    case TLS1_1_VERSION:
      return "TLSv1.1";
    case TLS1_2_VERSION:
      return "TLSv1.2";
    case TLS1_3_VERSION:
      return "TLSv1.3";
  }
  return std::to_string(v);
}

// A client context under the configuration in force, as the configuration leaves it.
net::SslCtxPtr configuredClient() {
  // SSL_CTX_new itself applies the system defaults from OpenSSL's configuration, so nothing is set
  // here; a setting added here would hide what the callers want to observe.
  net::SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) throw std::runtime_error("SSL_CTX_new: " + takeReason());
  return ctx;
}

// The configuration in force and what it sets for a client.
std::string describeConfiguration() {
  const char* file = std::getenv("OPENSSL_CONF");
  std::string where =
      file ? std::string("OPENSSL_CONF=") + file
           : std::string("the system's file in ") + OPENSSL_info(OPENSSL_INFO_CONFIG_DIR);
  net::SslCtxPtr ctx = configuredClient();
  std::string what;
  // A minimum or maximum of 0 means no limit is set, so it is left out of the text.
  if (int min = static_cast<int>(SSL_CTX_get_min_proto_version(ctx.get())); min != 0) {
    what += "MinProtocol " + versionName(min) + ", ";
  }
  if (int max = static_cast<int>(SSL_CTX_get_max_proto_version(ctx.get())); max != 0) {
    what += "MaxProtocol " + versionName(max) + ", ";
  }
  int tls12 = 0;
  const STACK_OF(SSL_CIPHER)* suites = SSL_CTX_get_ciphers(ctx.get());
  for (int i = 0; i < sk_SSL_CIPHER_num(suites); ++i) {
    // TLS 1.3 suites do not fix a key exchange and report NID_kx_any, so leaving those out counts
    // the suites for TLS 1.2 and below.
    if (SSL_CIPHER_get_kx_nid(sk_SSL_CIPHER_value(suites, i)) != NID_kx_any) ++tls12;
  }
  what += std::to_string(tls12) + " TLS 1.2 suites, security level " +
          std::to_string(SSL_CTX_get_security_level(ctx.get()));
  return "the TLS configuration in force (" + where + ": " + what + ")";
}

}  // namespace

std::optional<std::string> unsupportedOffer(const ServerTls& tls) {
  auto why = withServer(tls, [](SSL_CTX* server) -> std::optional<std::string> {
    net::SslCtxPtr client(SSL_CTX_new(TLS_client_method()));
    SSL_CTX* c = client.get();
    // Clears the options that SSL_CTX_new took from the configuration or its defaults, so they
    // cannot cause a failure in this probe.
    SSL_CTX_clear_options(c, SSL_CTX_get_options(c));
    // The certificate is not judged here: an expired or untrusted one must not count as something
    // the library cannot do.
    SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
    // Version 0 stands for the lowest and highest the library supports. The checks stop at the
    // first setting that fails, and takeReason then tells why.
    if (SSL_CTX_set_min_proto_version(c, 0) != 1 || SSL_CTX_set_max_proto_version(c, 0) != 1 ||
        SSL_CTX_set_cipher_list(c, "ALL:COMPLEMENTOFALL:@SECLEVEL=0") != 1 ||
        SSL_CTX_set_ciphersuites(c,
                                 "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:"
                                 "TLS_AES_128_GCM_SHA256:TLS_AES_128_CCM_SHA256") != 1 ||
        SSL_CTX_set1_sigalgs_list(c,
                                  "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512:rsa_pss_rsae_sha256:"
                                  "rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:RSA+SHA256:"
                                  "RSA+SHA384:RSA+SHA512:ECDSA+SHA1:RSA+SHA1") != 1 ||
        !setEveryGroup(c)) {
      return "a client that allows everything: " + takeReason();
    }
    SSL_CTX_set_security_level(c, 0);
    return handshakeInMemory(c, server);
  });
  if (!why) return std::nullopt;
  return "this OpenSSL (" + std::string(OpenSSL_version(OPENSSL_VERSION)) +
         ") cannot do this handshake at all: " + *why;
}

std::optional<std::string> configurationRefuses(const ServerTls& tls) {
  auto why = withServer(tls, [](SSL_CTX* server) -> std::optional<std::string> {
    net::SslCtxPtr client = configuredClient();
    // The chain is checked against the test CA, but no host name is set, so a certificate for
    // another name is not refused on that ground.
    SSL_CTX_set_verify(client.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(client.get(), testPki().caFile.c_str(), nullptr) != 1) {
      return "cannot load the test CA: " + takeReason();
    }
    return handshakeInMemory(client.get(), server);
  });
  if (!why) return std::nullopt;
  return describeConfiguration() + " refuses this server: " + *why;
}

std::optional<std::string> whyUnreachable(const ServerTls& tls) {
  // The library's limits come first, so a handshake it cannot do at all is not blamed on the
  // configuration.
  if (auto why = unsupportedOffer(tls)) return why;
  return configurationRefuses(tls);
}

int configuredClientMinVersion() {
  // The version constants grow with the protocol, so max picks the stricter one: no configured
  // limit (0) or TLS 1.0 gives TLS 1.2, while a minimum of TLS 1.3 stays.
  return std::max(static_cast<int>(SSL_CTX_get_min_proto_version(configuredClient().get())),
                  TLS1_2_VERSION);
}

std::optional<std::string> configurationForbidsRenegotiation() {
  if ((SSL_CTX_get_options(configuredClient().get()) & SSL_OP_NO_RENEGOTIATION) == 0) {
    return std::nullopt;
  }
  return describeConfiguration() + " sets NoRenegotiation";
}

}  // namespace testsupport
