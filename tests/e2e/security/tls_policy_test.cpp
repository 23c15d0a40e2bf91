// What the client accepts from a server beyond a trusted certificate for its name: TLS 1.2 at
// least (RFC 8996 retires 1.0 and 1.1), suites with forward secrecy only (ECDHE or DHE; no
// static RSA key exchange), a name among the certificate's DNS or IP entries (never its
// subject's CN), and a server certificate that is no CA. Each refusal is a failed handshake
// with the TLS layer's text; the suites that stay, CBC with SHA-1 at TLS 1.2 among them,
// still connect.

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <string>
#include <string_view>

#include "net/tcp.h"
#include "net/tls_stream.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// The rows hold plain values only (ServerTls is made from them when a row runs), so that a
// table of them is literal data with no strings to build or free.
struct Offer {
  Cert cert = Cert::Good;
  int minVersion = 0;
  int maxVersion = 0;
  std::string_view cipherList{};
};

struct Row {
  std::string_view name;
  Offer offer;
  std::string_view error;  // empty: the handshake succeeds
};

void expectHandshake(const Row& row) {
  SCOPED_TRACE(row.name);
  const Offer& o = row.offer;
  ScriptedServer server({},
                        ServerTls{o.cert, o.minVersion, o.maxVersion, std::string(o.cipherList)});
  auto sock = net::dialTcp("127.0.0.1", server.port(), net::deadlineIn(5s));
  ASSERT_TRUE(sock) << sock.error().text;
  (*sock)->setDeadline(net::deadlineIn(5s));
  auto tls = net::TlsStream::connect(std::move(*sock), "localhost");
  if (row.error.empty()) {
    EXPECT_TRUE(tls) << tls.error().text;
  } else {
    ASSERT_FALSE(tls) << "connected";
    EXPECT_EQ(tls.error().text, row.error);
  }
}

TEST(TlsPolicy, OldProtocolVersionsAreRefused) {
  trustTestCa();
  constexpr std::string_view refused = "tls: handshake: tlsv1 alert protocol version";
  // Static RSA needs no signature that the default security level would refuse, so these
  // are the servers of 1.0 and 1.1 that a client without a floor connects to.
  for (const Row& row : {
           Row{"TLS 1.0, static RSA",
               {Cert::Rsa, TLS1_VERSION, TLS1_VERSION, "AES128-SHA:@SECLEVEL=0"},
               refused},
           Row{"TLS 1.1, static RSA",
               {Cert::Rsa, TLS1_1_VERSION, TLS1_1_VERSION, "AES256-SHA:@SECLEVEL=0"},
               refused},
           Row{"TLS 1.1, ECDHE",
               {Cert::Good, TLS1_1_VERSION, TLS1_1_VERSION, "ECDHE-ECDSA-AES128-SHA:@SECLEVEL=0"},
               refused},
           Row{"TLS 1.0 to 1.2, ECDHE",
               {Cert::Good, TLS1_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA:@SECLEVEL=0"},
               ""},
       }) {
    expectHandshake(row);
  }
}

TEST(TlsPolicy, OnlySuitesWithForwardSecrecyAreOffered) {
  trustTestCa();
  constexpr std::string_view refused = "tls: handshake: sslv3 alert handshake failure";
  for (const Row& row : {
           Row{"static RSA, AES-GCM",
               {Cert::Rsa, TLS1_2_VERSION, TLS1_2_VERSION, "AES128-GCM-SHA256"},
               refused},
           Row{"static RSA, CBC",
               {Cert::Rsa, TLS1_2_VERSION, TLS1_2_VERSION, "AES256-SHA256:AES128-SHA"},
               refused},
           Row{"ECDHE-ECDSA, AES-GCM",
               {Cert::Good, TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256"},
               ""},
           Row{"ECDHE-ECDSA, CBC with SHA-1",
               {Cert::Good, TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA"},
               ""},
           Row{"ECDHE-RSA, CBC with SHA-1",
               {Cert::Rsa, TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-RSA-AES256-SHA"},
               ""},
           Row{"DHE-RSA, AES-GCM",
               {Cert::Rsa, TLS1_2_VERSION, TLS1_2_VERSION, "DHE-RSA-AES128-GCM-SHA256"},
               ""},
           Row{"DHE-RSA, CBC with SHA-1",
               {Cert::Rsa, TLS1_2_VERSION, TLS1_2_VERSION, "DHE-RSA-AES128-SHA"},
               ""},
           Row{"TLS 1.3", {Cert::Rsa, TLS1_3_VERSION, TLS1_3_VERSION}, ""},
       }) {
    expectHandshake(row);
  }
}

TEST(TlsPolicy, TheCertificateMustNameTheHostAndBeNoCa) {
  trustTestCa();
  for (const Row& row : {
           Row{"good", {Cert::Good}, ""},
           Row{"the name only in the subject's CN",
               {Cert::CnOnly},
               "tls: failed to verify certificate: hostname mismatch"},
           Row{"a CA certificate as the server's",
               {Cert::CaLeaf},
               "tls: failed to verify certificate: invalid non-CA certificate (has CA markings)"},
           Row{"a CA certificate as the server's, TLS 1.2",
               {Cert::CaLeaf, TLS1_2_VERSION, TLS1_2_VERSION},
               "tls: failed to verify certificate: invalid non-CA certificate (has CA markings)"},
       }) {
    expectHandshake(row);
  }
}

}  // namespace
