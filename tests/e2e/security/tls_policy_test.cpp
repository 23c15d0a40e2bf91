// What the client accepts from a server beyond a trusted certificate for its name. The
// client follows the system's TLS configuration and raises it to a floor that no
// configuration lowers: TLS 1.2 at least (RFC 8996 retires 1.0 and 1.1), no static RSA key
// exchange, no anonymous or unencrypted suite, security level 2 at least. A stricter
// configuration holds: its higher minimum, the suites it leaves, its higher security level.
// Each refusal is a failed handshake with the TLS layer's text.
//
// Two tables. The first runs in this process under the configuration in force (the neutral
// file of tests/openssl as CTest sets it, or another one a CI stage gives): the floor, and the
// certificate checks. The second runs the client as a child for each row, with OPENSSL_CONF
// naming the row's file in tests/openssl, since OpenSSL reads its configuration once per
// process. A row needing what this OpenSSL lacks, or (first table) what the configuration in
// force forbids, skips with the reason; the rows any OpenSSL 3.0 can do (ECDHE P-256 with
// AES-GCM at TLS 1.2, TLS 1.3) fail instead, so a table never skips whole.

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <regex>
#include <string>
#include <string_view>

#include "net/tcp.h"
#include "net/tls_stream.h"
#include "tests/e2e/harness/harness.h"
#include "tests/support/scripted_server.h"
#include "tests/support/tls_probe.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

constexpr std::string_view kProtocolVersion = "tls: handshake: tlsv1 alert protocol version";
constexpr std::string_view kHandshakeFailure = "tls: handshake: sslv3 alert handshake failure";
constexpr std::string_view kKeyTooWeak =
    "tls: failed to verify certificate: EE certificate key too weak";
constexpr std::string_view kNothingLeft =
    "tls: the system's TLS configuration leaves no protocol version or suite that the client "
    "accepts";

// The rows hold plain values only (ServerTls is made from them when a row runs), so that a
// table of them is literal data with no strings to build or free.
struct Offer {
  Cert cert = Cert::Good;
  int minVersion = 0;
  int maxVersion = 0;
  std::string_view cipherList{};

  ServerTls tls() const { return {cert, minVersion, maxVersion, std::string(cipherList)}; }
};

// What any OpenSSL 3.0 can do: such a row fails where another would skip.
enum class Need { Any, Baseline };

template <class Row>
std::string rowName(const testing::TestParamInfo<Row>& info) {
  return std::string(info.param.name);
}

// Skips (or, for a baseline row, fails) the calling test when this OpenSSL cannot serve offer.
#define SKIP_UNLESS_SUPPORTED(offer, need)                                             \
  if (auto why = unsupportedOffer((offer).tls())) {                                    \
    if ((need) == Need::Baseline) FAIL() << "every OpenSSL 3.0 can do this: " << *why; \
    GTEST_SKIP() << *why;                                                              \
  }

// --- Under the configuration in force -------------------------------------------------------

struct InForceRow {
  std::string_view name;
  Offer offer;
  std::string_view error;  // empty: the handshake succeeds
  Need need = Need::Any;
};

class TlsPolicy : public testing::TestWithParam<InForceRow> {
 protected:
  static void SetUpTestSuite() { trustTestCa(); }
};

TEST_P(TlsPolicy, UnderTheConfigurationInForce) {
  const InForceRow& row = GetParam();
  SKIP_UNLESS_SUPPORTED(row.offer, row.need);
  std::string expected(row.error);
  const int serverMax = row.offer.maxVersion ? row.offer.maxVersion : TLS1_3_VERSION;
  if (expected.empty()) {
    if (auto why = configurationRefuses(row.offer.tls())) GTEST_SKIP() << *why;
  } else if (serverMax < configuredClientMinVersion()) {
    // A configured minimum above what the server speaks refuses it first.
    expected = kProtocolVersion;
  }
  ScriptedServer server({}, row.offer.tls());
  auto sock = net::dialTcp("127.0.0.1", server.port(), net::deadlineIn(5s));
  ASSERT_TRUE(sock) << sock.error().text;
  (*sock)->setDeadline(net::deadlineIn(5s));
  auto tls = net::TlsStream::connect(std::move(*sock), "localhost");
  if (expected.empty()) {
    EXPECT_TRUE(tls) << tls.error().text;
  } else {
    ASSERT_FALSE(tls) << "connected";
    EXPECT_EQ(tls.error().text, expected);
  }
}

// Static RSA needs no signature that the default security level would refuse, so the TLS 1.0
// and 1.1 rows with it are the servers that a client without a floor connects to.
constexpr InForceRow kInForce[] = {
    // Versions.
    {"Tls10StaticRsa",
     {Cert::Rsa, TLS1_VERSION, TLS1_VERSION, "AES128-SHA:@SECLEVEL=0"},
     kProtocolVersion},
    {"Tls11StaticRsa",
     {Cert::Rsa, TLS1_1_VERSION, TLS1_1_VERSION, "AES256-SHA:@SECLEVEL=0"},
     kProtocolVersion},
    {"Tls11Ecdhe",
     {Cert::Good, TLS1_1_VERSION, TLS1_1_VERSION, "ECDHE-ECDSA-AES128-SHA:@SECLEVEL=0"},
     kProtocolVersion},
    {"Tls10To12Ecdhe",
     {Cert::Good, TLS1_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA:@SECLEVEL=0"},
     ""},
    // Suites: forward secrecy only.
    {"StaticRsaGcm",
     {Cert::Rsa, TLS1_2_VERSION, TLS1_2_VERSION, "AES128-GCM-SHA256"},
     kHandshakeFailure},
    {"StaticRsaCbc",
     {Cert::Rsa, TLS1_2_VERSION, TLS1_2_VERSION, "AES256-SHA256:AES128-SHA"},
     kHandshakeFailure},
    {"EcdheEcdsaGcm",
     {Cert::Good, TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256"},
     "",
     Need::Baseline},
    {"EcdheEcdsaCbcSha1",
     {Cert::Good, TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA"},
     ""},
    {"EcdheRsaCbcSha1", {Cert::Rsa, TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-RSA-AES256-SHA"}, ""},
    {"DheRsaGcm", {Cert::Rsa, TLS1_2_VERSION, TLS1_2_VERSION, "DHE-RSA-AES128-GCM-SHA256"}, ""},
    {"DheRsaCbcSha1", {Cert::Rsa, TLS1_2_VERSION, TLS1_2_VERSION, "DHE-RSA-AES128-SHA"}, ""},
    {"Tls13", {Cert::Good, TLS1_3_VERSION, TLS1_3_VERSION}, "", Need::Baseline},
    {"Tls13Rsa", {Cert::Rsa, TLS1_3_VERSION, TLS1_3_VERSION}, ""},
    // The certificate must name the host and be no CA.
    {"NameOnlyInTheSubjectsCn",
     {Cert::CnOnly},
     "tls: failed to verify certificate: hostname mismatch"},
    {"CaCertificateAsTheServers",
     {Cert::CaLeaf},
     "tls: failed to verify certificate: invalid non-CA certificate (has CA markings)"},
    {"CaCertificateAsTheServersTls12",
     {Cert::CaLeaf, TLS1_2_VERSION, TLS1_2_VERSION},
     "tls: failed to verify certificate: invalid non-CA certificate (has CA markings)"},
};

INSTANTIATE_TEST_SUITE_P(Rows, TlsPolicy, testing::ValuesIn(kInForce), rowName<InForceRow>);

// --- Under a configuration of tests/openssl, in a child ----------------------------------------

struct ConfiguredRow {
  std::string_view name;
  std::string_view conf;  // a file of tests/openssl
  Offer offer;
  std::string_view error;  // the dial error's text; empty: it connects
  Need need = Need::Any;
};

class TlsConfiguration : public testing::TestWithParam<ConfiguredRow> {
 protected:
  static void SetUpTestSuite() { trustTestCa(); }
};

const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

TEST_P(TlsConfiguration, OnlyTightensTheFloor) {
  const ConfiguredRow& row = GetParam();
  SKIP_UNLESS_SUPPORTED(row.offer, row.need);
  ScriptedServer server({}, row.offer.tls());
  const std::string conf = std::string(OPENSSL_CONF_DIR) + "/" + std::string(row.conf);
  guitest::Child child(CONN_HELPER,
                       {{"OPENSSL_CONF", conf}, {"HTTPS_PROXY", ""}, {"https_proxy", ""}},
                       {"dial", "localhost", std::to_string(server.port()), "10000"});
  const int status = child.wait(15s).value_or(-1);
  if (row.error.empty()) {
    EXPECT_EQ(status, 0) << child.err();
    EXPECT_EQ(child.out(), "sent: {\"type\":\"subscribe\",\"count\":100}\n");
    EXPECT_EQ(child.err(), "");
    return;
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(child.out(), "");
  const std::string err = child.err();
  ASSERT_TRUE(std::regex_search(err, std::regex("^" + kStamp))) << err;
  EXPECT_EQ(err.substr(20), "dial error: " + std::string(row.error) + "\n");
  ServerConnection& c = server.connection(0);
  EXPECT_EQ(c.request(), "") << "the upgrade request went out";
  if (row.error == kNothingLeft) {
    ASSERT_TRUE(c.waitClientEnd());
    EXPECT_EQ(c.receivedBytes(), 0u) << "the client sent a hello";
  }
}

constexpr Offer kTls12Gcm{Cert::Good, TLS1_2_VERSION, TLS1_2_VERSION,
                          "ECDHE-ECDSA-AES128-GCM-SHA256"};
constexpr Offer kTls12CbcSha1{Cert::Good, TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA"};
constexpr Offer kTls13{Cert::Good, TLS1_3_VERSION, TLS1_3_VERSION};

constexpr ConfiguredRow kConfigured[] = {
    // A configuration that sets nothing leaves OpenSSL's defaults over the floor.
    {"NeutralTls12Gcm", "neutral.cnf", kTls12Gcm, "", Need::Baseline},
    {"NeutralTls12CbcSha1", "neutral.cnf", kTls12CbcSha1, ""},
    {"NeutralTls13", "neutral.cnf", kTls13, "", Need::Baseline},
    // A stricter configuration holds.
    {"Tls13OnlyRefusesTls12", "tls13-only.cnf", kTls12CbcSha1, kProtocolVersion},
    {"Tls13OnlyTls13", "tls13-only.cnf", kTls13, "", Need::Baseline},
    {"NoSha1RefusesCbcSha1", "no-sha1.cnf", kTls12CbcSha1, kHandshakeFailure},
    {"NoSha1Tls12Gcm", "no-sha1.cnf", kTls12Gcm, "", Need::Baseline},
    {"SecurityLevel3RefusesRsa2048", "seclevel3.cnf", {Cert::Rsa}, kKeyTooWeak},
    {"SecurityLevel3P256", "seclevel3.cnf", {Cert::Good}, "", Need::Baseline},
    // A configuration that allows everything leaves the floor as it is.
    {"PermissiveRefusesTls10",
     "permissive.cnf",
     {Cert::Good, TLS1_VERSION, TLS1_VERSION, "ECDHE-ECDSA-AES128-SHA:@SECLEVEL=0"},
     kProtocolVersion},
    {"PermissiveRefusesAnonymous",
     "permissive.cnf",
     {Cert::Good, TLS1_2_VERSION, TLS1_2_VERSION, "AECDH-AES128-SHA:@SECLEVEL=0"},
     kHandshakeFailure},
    {"PermissiveRefusesUnencrypted",
     "permissive.cnf",
     {Cert::Good, TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-NULL-SHA:@SECLEVEL=0"},
     kHandshakeFailure},
    {"PermissiveRefusesStaticRsa",
     "permissive.cnf",
     {Cert::Rsa, TLS1_2_VERSION, TLS1_2_VERSION, "AES128-GCM-SHA256"},
     kHandshakeFailure},
    {"PermissiveRefusesRsa1024", "permissive.cnf", {Cert::Rsa1024}, kKeyTooWeak},
    {"PermissiveTls12Gcm", "permissive.cnf", kTls12Gcm, "", Need::Baseline},
    // Suites that all fall below the floor leave TLS 1.3 only, and with TLS 1.3 off too the
    // attempt fails before a byte is sent.
    {"StaticRsaOnlyRefusesTls12", "static-rsa-only.cnf", kTls12Gcm, kProtocolVersion},
    {"StaticRsaOnlyTls13", "static-rsa-only.cnf", kTls13, "", Need::Baseline},
    {"NothingLeft", "nothing-left.cnf", kTls12Gcm, kNothingLeft, Need::Baseline},
};

INSTANTIATE_TEST_SUITE_P(Rows, TlsConfiguration, testing::ValuesIn(kConfigured),
                         rowName<ConfiguredRow>);

}  // namespace
