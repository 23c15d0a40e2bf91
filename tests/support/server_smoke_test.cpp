// The scripted server against the TLS stream alone: the pieces every other integration
// test stands on.

#include <gtest/gtest.h>

#include "net/tcp.h"
#include "net/tls_stream.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace testsupport;

// The address is fixed, while name is what TlsStream gets as the host name. ASSERT cannot be used
// in a function that returns a value, so a failure is recorded with EXPECT and reported as
// nullptr, and the caller has to check for that.
std::unique_ptr<net::TlsStream> connectTls(uint16_t port, const std::string& name = "localhost") {
  auto sock = net::dialTcp("127.0.0.1", port, net::deadlineIn(5s));
  EXPECT_TRUE(sock) << sock.error().text;
  if (!sock) return nullptr;
  (*sock)->setDeadline(net::deadlineIn(5s));
  auto tls = net::TlsStream::connect(std::move(*sock), name);
  EXPECT_TRUE(tls) << tls.error().text;
  if (!tls) return nullptr;
  return std::move(*tls);
}

// Stops early when a read fails, so a short result shows up in the caller's comparison. One read
// may also take the result past n, up to the size of the buffer.
std::string readAll(net::TlsStream& tls, size_t n) {
  std::string got;
  uint8_t buf[1024];
  while (got.size() < n) {
    auto r = tls.readSome(buf);
    if (!r) break;
    got.append(reinterpret_cast<char*>(buf), *r);
  }
  return got;
}

void sendRequest(net::TlsStream& tls) {
  // The key is fixed, which lets a test compare the Sec-WebSocket-Accept value as a literal.
  std::string req = "GET / HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  ASSERT_TRUE(tls.writeAll({reinterpret_cast<const uint8_t*>(req.data()), req.size()}));
}

TEST(ScriptedServer, AnswersRecordsAndEndsWithCloseAlert) {
  trustTestCa();
  // The wait holds the close alert back until the client's frame has been recorded, so once the
  // client sees the end, frames() can be read without another wait.
  ScriptedServer server({.script = {text("hi"), waitFrames(1), closeAlert()}});
  auto tls = connectTls(server.port());
  ASSERT_TRUE(tls);
  sendRequest(*tls);
  const std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
  // The extra four bytes are the server's frame: two of header and the two letters of "hi".
  EXPECT_EQ(readAll(*tls, answer.size() + 4), answer + "\x81\x02hi");
  // A final text frame with the mask bit and length 2, then the key 1 2 3 4. Two letters use only
  // the first two key bytes, and the server should record them unmasked as "ho".
  const std::string frame = "\x81\x82\x01\x02\x03\x04" + std::string{'h' ^ 1, 'o' ^ 2};
  ASSERT_TRUE(tls->writeAll({reinterpret_cast<const uint8_t*>(frame.data()), frame.size()}));
  uint8_t buf[16];
  auto end = tls->readSome(buf);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind, base::ErrorKind::Eof);
  auto& c = server.connection(0);
  ASSERT_EQ(c.frames().size(), 1u);
  EXPECT_EQ(c.frames()[0].payload, "ho");
  EXPECT_EQ(c.frames()[0].mask, (std::array<uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_TRUE(c.request().starts_with("GET / HTTP/1.1\r\n"));
  // The client closes last, after the server's own alert was read, so the two checks below concern
  // the client's alert alone.
  ASSERT_TRUE(tls->close(net::deadlineIn(5s)));
  EXPECT_TRUE(c.waitClientEnd());
  EXPECT_TRUE(c.gotCloseAlert());
}

// The three ends of the byte stream, told apart.
TEST(ScriptedServer, EndsOfTheStream) {
  trustTestCa();
  struct Case {
    Step step;
    base::ErrorKind kind;
    std::string text;
  };
  std::vector<Case> cases = {
      {fin(), base::ErrorKind::Eof, "EOF"},
      {cutRecord(), base::ErrorKind::UnexpectedEof, "unexpected EOF"},
      {reset(), base::ErrorKind::Other, ""},
  };
  for (auto& c : cases) {
    // Each case needs its own server because the step under test ends the stream.
    ScriptedServer server({.script = {c.step}});
    auto tls = connectTls(server.port());
    ASSERT_TRUE(tls);
    sendRequest(*tls);
    uint8_t buf[4096];
    base::Result<size_t> r = size_t{0};
    // Reads past the upgrade answer, whose bytes do not matter here, until a read fails; r then
    // holds the error to check.
    while ((r = tls->readSome(buf))) {
    }
    EXPECT_EQ(r.error().kind, c.kind) << r.error().text;
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text, c.text);
    } else {
      // The reset message contains both socket addresses, which are known only once connected, so
      // it is put together here and not in the table.
      EXPECT_EQ(r.error().text, "read tcp " + tls->socket().localAddress() + "->" +
                                    tls->socket().remoteAddress() +
                                    ": read: connection reset by peer");
    }
  }
}

TEST(ScriptedServer, CertificateFailuresNameTheReason) {
  trustTestCa();
  struct Case {
    Cert cert;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{
           {Cert::UntrustedCa,
            "tls: failed to verify certificate: unable to get local issuer "
            "certificate"},
           {Cert::WrongHost, "tls: failed to verify certificate: hostname mismatch"},
           {Cert::Expired, "tls: failed to verify certificate: certificate has expired"},
       }) {
    ScriptedServer server({}, c.cert);
    // Dials by hand because connectTls would record the expected handshake failure as a test
    // failure.
    auto sock = net::dialTcp("127.0.0.1", server.port(), net::deadlineIn(5s));
    ASSERT_TRUE(sock);
    (*sock)->setDeadline(net::deadlineIn(5s));
    auto tls = net::TlsStream::connect(std::move(*sock), "localhost");
    ASSERT_FALSE(tls);
    EXPECT_EQ(tls.error().text, c.text);
  }
}

}  // namespace
