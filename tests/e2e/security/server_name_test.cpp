// The certificate is always checked against a name: the host's, or an address's. A name that
// cannot be checked (empty, or cut short by a NUL byte) refuses to connect rather than let
// any trusted certificate pass.

#include <gtest/gtest.h>

#include <string>

#include "net/tcp.h"
#include "net/tls_stream.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

TEST(ServerName, TheCertificateIsCheckedAgainstTheNameOrRefused) {
  trustTestCa();
  // The good certificate names "localhost" and 127.0.0.1.
  struct Row {
    std::string name;
    std::string error;  // empty: the handshake succeeds
  };
  const Row rows[] = {
      {"localhost", ""},
      {"127.0.0.1", ""},
      {"LOCALHOST", ""},
      {"127.0.0.2", "tls: failed to verify certificate: IP address mismatch"},
      {"other.localhost", "tls: failed to verify certificate: hostname mismatch"},
      {"", "tls: no server name to check the certificate against"},
      {std::string("localhost\0.evil.example", 23),
       "tls: no server name to check the certificate against"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("name \"" + row.name + "\"");
    ScriptedServer server;
    auto sock = net::dialTcp("127.0.0.1", server.port(), net::deadlineIn(5s));
    ASSERT_TRUE(sock) << sock.error().text;
    (*sock)->setDeadline(net::deadlineIn(5s));
    auto tls = net::TlsStream::connect(std::move(*sock), row.name);
    if (row.error.empty()) {
      EXPECT_TRUE(tls) << tls.error().text;
    } else {
      ASSERT_FALSE(tls);
      EXPECT_EQ(tls.error().text, row.error);
    }
  }
}

}  // namespace
