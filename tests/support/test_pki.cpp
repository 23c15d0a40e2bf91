/*
 * Builds a small certificate authority in memory and writes its certificates and keys as PEM files
 * for TLS tests. issue creates and signs one certificate, store turns it into PEM text and files,
 * and make does this for the whole set except the RSA ones, which get adds on first use. All but
 * the self-signed and the untrusted ones chain to the single CA held by trustedCa, whose
 * certificate is the file that trustTestCa names in the environment. The files live in one
 * temporary directory, removed when the owning process exits.
 */
#include "tests/support/test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "net/openssl_ptr.h"

namespace testsupport {

namespace {

// In seconds, the unit X509_gmtime_adj takes.
constexpr long kDay = 86400;
constexpr const char* kNames = "DNS:localhost,IP:127.0.0.1";

struct Issued {
  net::EvpPkeyPtr key;
  net::X509Ptr cert;
};

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

// Adds one extension from its text form. The context gives OpenSSL both certificates, since some
// values are computed from them: "hash" from the subject's public key, "keyid" from the issuer's
// key identifier.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  net::X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  check(ext != nullptr, "extension");
  check(X509_add_ext(cert, ext.get(), -1) == 1, "add extension");
}

// What a certificate is for: a CA that issues the others, or a server's certificate.
struct Profile {
  bool authority = false;
  const char* sans = nullptr;  // a server's names; none leaves the subject's CN as its only one
  bool markedCa = false;       // a server's certificate that says CA:TRUE all the same
  int rsaBits = 0;             // an RSA key of this size in place of P-256
};

// A certificate for cn, valid from notBefore to notAfter seconds from now, signed by issuer
// (self-signed when issuer is null).
Issued issue(const char* cn, const Issued* issuer, const Profile& profile, long notBefore,
             long notAfter, long serial) {
  Issued out;
  out.key.reset(profile.rsaBits > 0 ? EVP_RSA_gen(static_cast<unsigned>(profile.rsaBits))
                                    : EVP_EC_gen("P-256"));
  check(out.key != nullptr, "key");
  out.cert.reset(X509_new());
  X509* x = out.cert.get();
  // X.509 counts versions from zero, so 2 means version 3, the one that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), notBefore);
  X509_gmtime_adj(X509_getm_notAfter(x), notAfter);
  // The key must be in place before the subject key identifier is added, because that is a hash of
  // it.
  X509_set_pubkey(x, out.key.get());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("tesk tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // With no issuer the certificate stands in as its own: its name, set just above, becomes the
  // issuer name and its own key signs.
  X509* issuerCert = issuer ? issuer->cert.get() : x;
  EVP_PKEY* issuerKey = issuer ? issuer->key.get() : out.key.get();
  X509_set_issuer_name(x, X509_get_subject_name(issuerCert));
  addExt(x, issuerCert, NID_subject_key_identifier, "hash");
  // A self-signed certificate gets no authority identifier.
  if (issuer) addExt(x, issuerCert, NID_authority_key_identifier, "keyid:always");
  // markedCa changes only the CA flag and adds keyCertSign; the certificate still takes the server
  // branch below and keeps its serverAuth use and names.
  const bool ca = profile.authority || profile.markedCa;
  addExt(x, issuerCert, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  if (profile.authority) {
    addExt(x, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // An RSA key serves static RSA key exchange too.
    std::string usage = "critical,digitalSignature";
    if (profile.rsaBits > 0) usage += ",keyEncipherment";
    if (profile.markedCa) usage += ",keyCertSign";
    addExt(x, issuerCert, NID_key_usage, usage.c_str());
    addExt(x, issuerCert, NID_ext_key_usage, "serverAuth");
    if (profile.sans) addExt(x, issuerCert, NID_subject_alt_name, profile.sans);
  }
  // Signing comes last, since the signature covers the names, dates, key and extensions set above.
  // X509_sign returns the signature's length, hence the test for more than zero. The hash is
  // SHA-256 whichever kind of key signs.
  check(X509_sign(x, issuerKey, EVP_sha256()) > 0, "sign");
  return out;
}

std::string memoryText(BIO* b) {
  char* p = nullptr;
  // BIO_get_mem_data hands out a pointer into the BIO's own buffer, so the text is copied before
  // the caller's BIO is freed.
  long n = BIO_get_mem_data(b, &p);
  return std::string(p, static_cast<size_t>(n));
}

std::string certPem(X509* x) {
  net::BioPtr b(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(b.get(), x);
  return memoryText(b.get());
}

std::string keyPem(EVP_PKEY* k) {
  net::BioPtr b(BIO_new(BIO_s_mem()));
  // With no cipher and no passphrase the key is written unencrypted, so a server can load it
  // without a prompt.
  PEM_write_bio_PrivateKey(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr);
  return memoryText(b.get());
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
  check(f.good(), "write file");
}

// Keeps the PEM text and writes the same text to files; "good" gives good.crt and good.key in dir.
// The name must be unique within dir, or the earlier pair is overwritten.
KeyCert store(const std::string& dir, const char* name, const Issued& leaf) {
  KeyCert kc;
  kc.certPem = certPem(leaf.cert.get());
  kc.keyPem = keyPem(leaf.key.get());
  kc.certFile = dir + "/" + name + ".crt";
  kc.keyFile = dir + "/" + name + ".key";
  writeFile(kc.certFile, kc.certPem);
  writeFile(kc.keyFile, kc.keyPem);
  return kc;
}

// The trusted CA, kept for certificates made after the others.
const Issued& trustedCa() {
  // The static keeps the CA's private key for the life of the process, so an RSA certificate made
  // much later by get still chains to the ca.crt already written. Validity starts a day in the
  // past, so a clock slightly behind still accepts it.
  static const Issued ca = issue("tesk test CA", nullptr, {.authority = true}, -kDay, 30 * kDay, 1);
  return ca;
}

TestPki make() {
  TestPki pki;
  char tmpl[] = "/tmp/tesk-pki-XXXXXX";
  check(mkdtemp(tmpl) != nullptr, "temporary directory");
  pki.dir = tmpl;

  const Issued& ca = trustedCa();
  // Its certificate is not written to a file; only the leaf it signs is stored. A client that
  // trusts ca.crt therefore finds no issuer for that leaf.
  Issued otherCa = issue("tesk untrusted CA", nullptr, {.authority = true}, -kDay, 30 * kDay, 2);
  pki.caFile = pki.dir + "/ca.crt";
  writeFile(pki.caFile, certPem(ca.cert.get()));

  const Profile server{.sans = kNames};
  pki.good = store(pki.dir, "good", issue("localhost", &ca, server, -kDay, 30 * kDay, 10));
  pki.untrustedCa =
      store(pki.dir, "untrusted", issue("localhost", &otherCa, server, -kDay, 30 * kDay, 11));
  pki.wrongHost =
      store(pki.dir, "wronghost",
            issue("wrong.example", &ca, {.sans = "DNS:wrong.example"}, -kDay, 30 * kDay, 12));
  // Valid from 30 days ago until one day ago, so expiry is its only difference from good apart
  // from key and serial.
  pki.expired = store(pki.dir, "expired", issue("localhost", &ca, server, -30 * kDay, -kDay, 13));
  pki.selfSigned =
      store(pki.dir, "selfsigned", issue("localhost", nullptr, server, -kDay, 30 * kDay, 14));
  // The empty profile leaves sans null, so no subjectAltName extension is added.
  pki.cnOnly = store(pki.dir, "cnonly", issue("localhost", &ca, {}, -kDay, 30 * kDay, 15));
  pki.caLeaf =
      store(pki.dir, "caleaf",
            issue("localhost", &ca, {.sans = kNames, .markedCa = true}, -kDay, 30 * kDay, 16));
  return pki;
}

}  // namespace

const KeyCert& TestPki::get(Cert which) const {
  switch (which) {
    case Cert::Good:
      return good;
    case Cert::UntrustedCa:
      return untrustedCa;
    case Cert::WrongHost:
      return wrongHost;
    case Cert::Expired:
      return expired;
    case Cert::SelfSigned:
      return selfSigned;
    case Cert::CnOnly:
      return cnOnly;
    case Cert::CaLeaf:
      return caLeaf;
    case Cert::Rsa: {
      // A static inside the case makes the key once, on the first request, and returns the same
      // files afterwards. The CA is the one that signed the good certificate, so only the key type
      // and the key usage that goes with it set this one apart.
      static const KeyCert rsa =
          store(dir, "rsa",
                issue("localhost", &trustedCa(), {.sans = kNames, .rsaBits = 2048}, -kDay,
                      30 * kDay, 17));
      return rsa;
    }
    case Cert::Rsa1024: {
      static const KeyCert rsa =
          store(dir, "rsa1024",
                issue("localhost", &trustedCa(), {.sans = kNames, .rsaBits = 1024}, -kDay,
                      30 * kDay, 18));
      return rsa;
    }
  }
  return good;
}

const TestPki& testPki() {
  static const TestPki pki = [] {
    TestPki made = make();
    // Removed when the process that made them exits; a forked child that exits never
    // takes its parent's files with it.
    static const pid_t owner = getpid();
    // A separate copy of the path, because pki is destroyed before the handler below runs: its
    // destructor is registered only after this initializer returns. dir is built before the
    // handler is registered and so outlives it.
    static std::string dir = made.dir;
    std::atexit([] {
      if (getpid() == owner) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
      }
    });
    return made;
  }();
  return pki;
}

void trustTestCa() {
  // Calling testPki first makes sure the file exists before the variable names it; the final 1
  // replaces a value already set. The directory named below holds the test files, but OpenSSL
  // looks there only for names made from a subject hash, which none of them has.
  setenv("SSL_CERT_FILE", testPki().caFile.c_str(), 1);
  // An empty directory, so the system's own roots play no part in the tests.
  setenv("SSL_CERT_DIR", testPki().dir.c_str(), 1);
}

}  // namespace testsupport
