// The development server's TLS versions: TLS 1.2 at least, as the client takes it, and a
// system configuration's higher minimum holds. Each row starts the real server under a file
// of tests/openssl (OpenSSL reads its configuration once per process) and tries a handshake
// at one version.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "net/openssl_ptr.h"
#include "tests/support/test_client/server_process.h"
#include "tests/support/tls_probe.h"

namespace {

struct Row {
  std::string_view name;
  std::string_view conf;  // a file of tests/openssl
  int version;            // the client's only version
  bool connects;
};

// A handshake at version alone against the server on port; true when it completes. The
// certificate is not the point here, so it is not checked.
bool handshakeAt(uint16_t port, int version) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    ADD_FAILURE() << "cannot connect to the server";
    return false;
  }
  // Every setting is made here, whatever the configuration in force says.
  net::SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_min_proto_version(ctx.get(), version);
  SSL_CTX_set_max_proto_version(ctx.get(), version);
  SSL_CTX_set_cipher_list(ctx.get(), "ALL:@SECLEVEL=0");
  SSL_CTX_set_ciphersuites(ctx.get(), "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384");
  testsupport::setEveryGroup(ctx.get());
  net::SslPtr ssl(SSL_new(ctx.get()));
  SSL_set_fd(ssl.get(), fd);
  const bool done = SSL_connect(ssl.get()) == 1;
  ssl.reset();
  close(fd);
  return done;
}

class ChatServerTls : public testing::TestWithParam<Row> {};

TEST_P(ChatServerTls, TheHigherMinimumHolds) {
  const Row& row = GetParam();
  if (row.version < TLS1_2_VERSION) {
    // Only a version this OpenSSL can speak at all tells the server's refusal apart.
    testsupport::ServerTls old{.minVersion = row.version,
                               .maxVersion = row.version,
                               .cipherList = "ECDHE-ECDSA-AES128-SHA:@SECLEVEL=0"};
    if (auto why = testsupport::unsupportedOffer(old)) GTEST_SKIP() << *why;
  }
  // The server inherits the environment it is started with.
  const char* before = std::getenv("OPENSSL_CONF");
  const std::string saved = before ? before : "";
  setenv("OPENSSL_CONF", (std::string(OPENSSL_CONF_DIR) + "/" + std::string(row.conf)).c_str(), 1);
  servertest::ServerProcess server;
  if (before) {
    setenv("OPENSSL_CONF", saved.c_str(), 1);
  } else {
    unsetenv("OPENSSL_CONF");
  }
  EXPECT_EQ(handshakeAt(server.port(), row.version), row.connects);
}

std::string rowName(const testing::TestParamInfo<Row>& row) { return std::string(row.param.name); }

constexpr Row kRows[] = {
    {"NeutralTls12", "neutral.cnf", TLS1_2_VERSION, true},
    {"PermissiveRefusesTls11", "permissive.cnf", TLS1_1_VERSION, false},
    {"Tls13OnlyRefusesTls12", "tls13-only.cnf", TLS1_2_VERSION, false},
    {"Tls13OnlyTls13", "tls13-only.cnf", TLS1_3_VERSION, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, ChatServerTls, testing::ValuesIn(kRows), rowName);

}  // namespace
