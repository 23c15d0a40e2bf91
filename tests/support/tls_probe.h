#pragma once

// Whether a test's TLS server can be reached at all, told apart from the client under test:
// each answer comes from a handshake in memory between the server's own context
// (makeServerContext) and a client context of OpenSSL's alone.
//
//   if (auto why = testsupport::whyUnreachable(tls)) GTEST_SKIP() << *why;
//
// A test that needs what this OpenSSL lacks (a version, suite, group or key size), or that
// the TLS configuration in force forbids (OPENSSL_CONF, or the machine's file), skips with
// that line instead of failing.

#include <optional>
#include <string>

#include "tests/support/scripted_server.h"

namespace testsupport {

// Why this OpenSSL cannot do the handshake that tls offers even with a client that allows
// everything (every version, every suite, security level 0, no certificate check); nullopt
// when it can.
std::optional<std::string> unsupportedOffer(const ServerTls& tls);

// Why a client under the TLS configuration in force, taken as it is and trusting the test
// CA, cannot connect to a server that offers tls; nullopt when it can. The line names the
// configuration and what it sets.
std::optional<std::string> configurationRefuses(const ServerTls& tls);

// The first of the two.
std::optional<std::string> whyUnreachable(const ServerTls& tls);

// The lowest version a client under the configuration in force takes, at least TLS 1.2.
int configuredClientMinVersion();

// Why the configuration in force keeps a client from renegotiating; nullopt when it allows it.
std::optional<std::string> configurationForbidsRenegotiation();

}  // namespace testsupport
