// The certificate check holds whatever the environment says, except for the trust store's own
// SSL_CERT_FILE and SSL_CERT_DIR: an OpenSSL configuration that turns verification off, adds
// trust anchors, lowers the protocol floor or loads nothing, key-log and other libraries'
// "trust anything" variables all leave an expired, self-signed, wrong-host, CN-only, CA or
// untrusted certificate, TLS 1.0 and static RSA a dial error, and the upgrade request never
// goes out. The start runs in conn_helper, a child process, since OpenSSL reads its
// configuration once per process.

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/harness/harness.h"
#include "tests/support/scripted_server.h"
#include "tests/support/tls_probe.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;
using Env = std::map<std::string, std::string>;

const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// An OpenSSL configuration whose default TLS settings are the given commands.
std::string systemDefault(const std::string& commands) {
  return "openssl_conf = openssl_init\n"
         "[openssl_init]\nssl_conf = ssl_sect\n"
         "[ssl_sect]\nsystem_default = system_default_sect\n"
         "[system_default_sect]\n" +
         commands;
}

// The one dial error line, with text exactly, or for a configuration without usable providers
// (which fails before the certificate is seen) any text from the TLS layer.
void expectDialError(const std::string& err, const std::string& envName, const std::string& text) {
  ASSERT_TRUE(std::regex_search(err, std::regex("^" + kStamp))) << err;
  if (envName == "only the null provider") {
    EXPECT_TRUE(std::regex_match(err.substr(20), std::regex("dial error: tls: .+\n"))) << err;
  } else {
    EXPECT_EQ(err.substr(20), "dial error: " + text + "\n");
  }
}

struct Outcome {
  int status = -1;
  std::string out, err, request;
};

Outcome dial(const ServerTls& tls, const Env& env) {
  ScriptedServer server({}, tls);
  guitest::Child child(CONN_HELPER, env,
                       {"dial", "localhost", std::to_string(server.port()), "10000"});
  Outcome r;
  r.status = child.wait(15s).value_or(-1);
  r.out = child.out();
  r.err = child.err();
  if (server.acceptedCount() > 0) r.request = server.connection(0).request();
  return r;
}

class CertificateEnv : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    trustTestCa();  // SSL_CERT_FILE and SSL_CERT_DIR: the test CA and nothing else
    const TestPki& pki = testPki();
    dir = pki.dir + "/hostile";
    mkdir(dir.c_str(), 0700);
    // Every refused certificate as a would-be trust anchor.
    bundle = dir + "/anchors.pem";
    writeFile(bundle, pki.selfSigned.certPem + pki.untrustedCa.certPem + pki.expired.certPem +
                          pki.wrongHost.certPem);
    auto conf = [](const std::string& name, const std::string& text) {
      std::string path = dir + "/" + name + ".cnf";
      writeFile(path, text);
      return path;
    };
    const std::string noVerify =
        conf("no-verify",
             systemDefault("VerifyMode = None\n"
                           "Options = UnsafeLegacyRenegotiation, UnsafeLegacyServerConnect\n"
                           "MinProtocol = None\n"
                           "CipherString = ALL:@SECLEVEL=0\n"));
    const std::string anchors =
        conf("anchors", systemDefault("VerifyCAFile = " + bundle + "\n" + "VerifyCAPath = " + dir +
                                      "\n" + "ChainCAFile = " + bundle + "\n"));
    const std::string noProviders = conf("no-providers",
                                         "openssl_conf = openssl_init\n"
                                         "[openssl_init]\nproviders = provider_sect\n"
                                         "[provider_sect]\nnull = null_sect\n"
                                         "[null_sect]\nactivate = 1\n");
    const std::string broken = conf("broken", "openssl_conf = [[[ not a configuration\n");
    const Env others = {
        {"SSLKEYLOGFILE", dir + "/keys.log"}, {"OPENSSL_ia32cap", "~0"},
        {"CURL_CA_BUNDLE", bundle},           {"REQUESTS_CA_BUNDLE", bundle},
        {"NODE_EXTRA_CA_CERTS", bundle},      {"NODE_TLS_REJECT_UNAUTHORIZED", "0"},
        {"GIT_SSL_NO_VERIFY", "1"},           {"PYTHONHTTPSVERIFY", "0"},
    };
    envs = {
        {"verification off", {{"OPENSSL_CONF", noVerify}}},
        {"extra trust anchors", {{"OPENSSL_CONF", anchors}}},
        {"only the null provider", {{"OPENSSL_CONF", noProviders}}},
        {"a broken configuration", {{"OPENSSL_CONF", broken}}},
        {"a missing configuration", {{"OPENSSL_CONF", dir + "/missing.cnf"}}},
        {"other libraries' variables", others},
    };
    for (auto& [name, env] : envs) {
      if (name != "other libraries' variables") env.insert(others.begin(), others.end());
    }
  }

  static inline std::string dir, bundle;
  static inline std::vector<std::pair<std::string, Env>> envs;
};

TEST_F(CertificateEnv, RefusedCertificatesStayRefused) {
  struct Bad {
    Cert cert;
    const char* reason;
  };
  const Bad bad[] = {
      {Cert::Expired, "certificate has expired"},
      {Cert::SelfSigned, "self-signed certificate"},
      {Cert::WrongHost, "hostname mismatch"},
      {Cert::UntrustedCa, "unable to get local issuer certificate"},
      {Cert::CnOnly, "hostname mismatch"},
      {Cert::CaLeaf, "invalid non-CA certificate (has CA markings)"},
  };
  for (const auto& [name, env] : envs) {
    for (const Bad& b : bad) {
      SCOPED_TRACE(name + ": " + b.reason);
      Outcome r = dial({.cert = b.cert}, env);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.request, "") << "the upgrade request went out";
      expectDialError(r.err, name, std::string("tls: failed to verify certificate: ") + b.reason);
    }
  }
}

TEST_F(CertificateEnv, OldVersionsAndSuitesWithoutForwardSecrecyStayRefused) {
  // A configuration that lowers the minimum version and the security level and allows every
  // suite leaves both refused: the client sets its own after the configuration is read.
  struct Bad {
    const char* name;
    ServerTls tls;
    const char* text;
  };
  const Bad bad[] = {
      {"TLS 1.0",
       {Cert::Rsa, TLS1_VERSION, TLS1_VERSION, "AES128-SHA:@SECLEVEL=0"},
       "tls: handshake: tlsv1 alert protocol version"},
      {"static RSA",
       {Cert::Rsa, TLS1_2_VERSION, TLS1_2_VERSION, "AES128-GCM-SHA256"},
       "tls: handshake: sslv3 alert handshake failure"},
  };
  // A server this OpenSSL cannot be at all is left out, and the test then says so.
  std::string leftOut;
  std::vector<Bad> doable;
  for (const Bad& b : bad) {
    if (auto why = unsupportedOffer(b.tls)) {
      leftOut += std::string(b.name) + ": " + *why + "\n";
    } else {
      doable.push_back(b);
    }
  }
  for (const auto& [name, env] : envs) {
    for (const Bad& b : doable) {
      SCOPED_TRACE(name + ": " + b.name);
      Outcome r = dial(b.tls, env);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.request, "") << "the upgrade request went out";
      // Where the configuration in force stays (no OPENSSL_CONF of the row's own), a minimum
      // it sets above the server's version refuses the server first.
      const bool versionFirst =
          !env.contains("OPENSSL_CONF") && b.tls.maxVersion < configuredClientMinVersion();
      expectDialError(r.err, name,
                      versionFirst ? "tls: handshake: tlsv1 alert protocol version" : b.text);
    }
  }
  if (!leftOut.empty()) GTEST_SKIP() << leftOut;
}

TEST_F(CertificateEnv, TheConfigurationIsReadAndAGoodCertificateStillConnects) {
  // Proof that OPENSSL_CONF is read at all: a configuration that allows only a cipher suite
  // the server does not offer makes even the good certificate fail.
  const std::string narrow = dir + "/narrow.cnf";
  writeFile(narrow,
            systemDefault("MinProtocol = TLSv1.3\nCiphersuites = TLS_AES_128_CCM_8_SHA256\n"));
  Outcome probe = dial({}, {{"OPENSSL_CONF", narrow}});
  EXPECT_EQ(probe.status, 1);
  EXPECT_TRUE(std::regex_match(probe.err, std::regex(kStamp + "dial error: tls: .+\n")))
      << probe.err;

  for (const auto& [name, env] : envs) {
    if (name == "only the null provider") continue;
    SCOPED_TRACE(name);
    Outcome r = dial({}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "sent: {\"type\":\"subscribe\",\"count\":100}\n");
    EXPECT_EQ(r.err, "");
  }
  // No session secrets were written anywhere.
  struct stat st;
  EXPECT_NE(stat((dir + "/keys.log").c_str(), &st), 0) << "a key log was written";
}

}  // namespace
