#pragma once

// The client's TLS policy over the system's TLS configuration. The client follows what the
// configuration sets, and only raises it to a floor that no configuration can lower:
//   - TLS 1.2 or later (RFC 8996 retires 1.0 and 1.1);
//   - no static RSA key exchange (kRSA: no forward secrecy), no suite without server
//     authentication (aNULL) or without encryption (eNULL);
//   - a security level of at least 2.
// Whatever the configuration sets that is stricter stays: the higher minimum version, the
// TLS 1.2 suites it leaves (less the floor's exclusions; with none left, TLS 1.3 only), its
// TLS 1.3 suites, groups and signature algorithms, its higher security level.

#include <openssl/ssl.h>

#include <string>
#include <vector>

#include "base/result.h"

namespace net {

inline constexpr int kMinTlsVersion = TLS1_2_VERSION;
inline constexpr int kMinSecurityLevel = 2;

// A suite of TLS 1.2 and before, its parts as OpenSSL numbers them.
struct Tls12Suite {
  std::string name;
  int keyExchange = 0;     // NID_kx_*
  int authentication = 0;  // NID_auth_*
  int cipher = 0;          // the cipher's NID; NID_undef: no encryption
};

// What the configuration left on a new client context.
struct ConfiguredTls {
  int minVersion = 0;  // 0: no minimum
  int maxVersion = 0;  // 0: no maximum
  bool tls12Off = false;
  bool tls13Off = false;  // switched off, or no TLS 1.3 suite left
  int securityLevel = 0;
  std::vector<Tls12Suite> tls12Suites;  // in the configuration's order
};

// What the client sets on top of it.
struct ClientTls {
  int minVersion = 0;
  int securityLevel = 0;
  // In the configuration's order. Empty: TLS 1.3 only (minVersion is then TLS 1.3), and the
  // configured list stays, since no suite of it is offered.
  std::vector<std::string> tls12Suites;
};

// The floor over the configuration, or the error when nothing is left that the client takes.
base::Result<ClientTls> clientTlsPolicy(const ConfiguredTls& configured);

// The higher of a configured minimum version (0: none) and the floor's; the local
// development server takes the same.
int flooredMinVersion(int configured);

// What the configuration left on ctx, a context just made.
ConfiguredTls configuredTls(SSL_CTX* ctx);

}  // namespace net
