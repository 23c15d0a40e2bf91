#pragma once

// Certificates for the integration tests, made once per test process with OpenSSL: a test
// CA that the client trusts (through SSL_CERT_FILE), and server certificates that are good,
// signed by an untrusted CA, issued for another host name, expired, self-signed, named only
// in the subject's CN, marked as a CA, or with an RSA key (of 2048 or 1024 bits).
//
//   testsupport::trustTestCa();  // before the process's first TLS connection
//   const auto& pki = testsupport::testPki();
//   pki.caFile  // PEM file of the trusted CA, for tools that need it (a proxy, a server)

#include <string>

namespace testsupport {

// A server certificate and its private key, both PEM.
struct KeyCert {
  std::string certPem;
  std::string keyPem;
  std::string certFile;  // the same, written to files in the PKI's directory
  std::string keyFile;
};

enum class Cert {
  Good,         // issued by the trusted test CA for "localhost" and 127.0.0.1
  UntrustedCa,  // the same names, but from a CA that nobody trusts
  WrongHost,    // from the trusted CA, but for "wrong.example" only
  Expired,      // from the trusted CA for the right names, but no longer valid
  SelfSigned,   // the right names, signed by its own key
  CnOnly,       // from the trusted CA, "localhost" in the subject's CN and no other name
  CaLeaf,       // from the trusted CA for the right names, but itself a CA (CA:TRUE)
  Rsa,          // as Good, with an RSA key (2048 bits) in place of P-256: for static RSA
  Rsa1024,      // as Good, with an RSA key of 1024 bits: too weak at security level 2
};

struct TestPki {
  std::string dir;     // a temporary directory holding every file below
  std::string caFile;  // the trusted CA's certificate (PEM)
  KeyCert good, untrustedCa, wrongHost, expired, selfSigned, cnOnly, caLeaf;

  // Any of them; the RSA ones are made on first use, since their keys take a while to make.
  const KeyCert& get(Cert which) const;
};

// Made on first use and kept for the life of the process.
const TestPki& testPki();

// Points SSL_CERT_FILE at the test CA, so every TLS context made afterwards trusts it (and
// nothing else).
void trustTestCa();

}  // namespace testsupport
