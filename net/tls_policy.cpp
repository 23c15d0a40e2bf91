/*
 * Works out how far a client context must be tightened. configuredTls reads the versions, options,
 * security level and suites of an SSL_CTX into plain values; clientTlsPolicy combines them with
 * the fixed minimums into settings to apply, or an error. Neither changes the context, so the
 * caller has to apply the result.
 */
#include "net/tls_policy.h"

#include <openssl/objects.h>

#include <algorithm>

namespace net {

namespace {

// The floor's exclusions: no forward secrecy, no server authentication, no encryption.
bool belowFloor(const Tls12Suite& s) {
  return s.keyExchange == NID_kx_rsa || s.authentication == NID_auth_null || s.cipher == NID_undef;
}

}  // namespace

int flooredMinVersion(int configured) { return std::max(configured, kMinTlsVersion); }

base::Result<ClientTls> clientTlsPolicy(const ConfiguredTls& configured) {
  ClientTls out;
  out.securityLevel = std::max(configured.securityLevel, kMinSecurityLevel);
  for (const Tls12Suite& s : configured.tls12Suites) {
    if (!belowFloor(s)) out.tls12Suites.push_back(s.name);
  }
  const int lowest = flooredMinVersion(configured.minVersion);
  // Zero stands for no maximum; compared as it is, it would rule out both versions below.
  const int highest = configured.maxVersion == 0 ? TLS1_3_VERSION : configured.maxVersion;
  const bool tls12 = lowest <= TLS1_2_VERSION && highest >= TLS1_2_VERSION &&
                     !configured.tls12Off && !out.tls12Suites.empty();
  const bool tls13 = lowest <= TLS1_3_VERSION && highest >= TLS1_3_VERSION && !configured.tls13Off;
  if (!tls12 && !tls13) {
    return base::Error(
        "tls: the system's TLS configuration leaves no protocol version or suite that the "
        "client accepts");
  }
  // Without TLS 1.2 the minimum moves up: a configured minimum of 1.2 with tls12Off set gives 1.3
  // and an empty suite list.
  out.minVersion = tls12 ? lowest : TLS1_3_VERSION;
  if (!tls12) out.tls12Suites.clear();
  return out;
}

ConfiguredTls configuredTls(SSL_CTX* ctx) {
  ConfiguredTls c;
  c.minVersion = static_cast<int>(SSL_CTX_get_min_proto_version(ctx));
  c.maxVersion = static_cast<int>(SSL_CTX_get_max_proto_version(ctx));
  const uint64_t options = SSL_CTX_get_options(ctx);
  c.tls12Off = (options & SSL_OP_NO_TLSv1_2) != 0;
  c.tls13Off = (options & SSL_OP_NO_TLSv1_3) != 0;
  c.securityLevel = SSL_CTX_get_security_level(ctx);
  bool anyTls13 = false;
  const STACK_OF(SSL_CIPHER)* suites = SSL_CTX_get_ciphers(ctx);
  for (int i = 0; i < sk_SSL_CIPHER_num(suites); ++i) {
    const SSL_CIPHER* s = sk_SSL_CIPHER_value(suites, i);
    // The suites of TLS 1.3 leave the key exchange to the version's own mechanism.
    if (SSL_CIPHER_get_kx_nid(s) == NID_kx_any) {
      anyTls13 = true;
      continue;
    }
    c.tls12Suites.push_back({SSL_CIPHER_get_name(s), SSL_CIPHER_get_kx_nid(s),
                             SSL_CIPHER_get_auth_nid(s), SSL_CIPHER_get_cipher_nid(s)});
  }
  // With no TLS 1.3 suite that version cannot be negotiated, even if no option switches it off.
  if (!anyTls13) c.tls13Off = true;
  return c;
}

}  // namespace net
