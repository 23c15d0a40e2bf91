/*
 * Dials real loopback sockets and checks both the bytes carried and the exact error texts of
 * connecting, looking up, reading and writing. Most tests open a Listener, dial its port, then
 * accept the other end as a raw descriptor, so that they can close or reset it at a chosen moment.
 * All of this runs on one thread, which works because the kernel completes a connection in the
 * listen backlog before accept is called.
 */
#include "net/tcp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "net/sys_error.h"

namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 with a port of the system's choosing.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroing leaves sin_port at 0, which asks bind to pick a free port; getsockname below then
    // fetches the number picked.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 8), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  int accept() { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

TEST(Tcp, ConnectsAndNamesBothEnds) {
  Listener l;
  auto s = net::dialTcp("127.0.0.1", l.port, net::deadlineIn(5s));
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ((*s)->remoteAddress(), "127.0.0.1:" + std::to_string(l.port));
  EXPECT_TRUE(std::regex_match((*s)->localAddress(), std::regex(R"(127\.0\.0\.1:\d+)")));
  int peer = l.accept();
  const uint8_t hello[] = {'h', 'i'};
  ASSERT_TRUE((*s)->writeAll(hello));
  char got[2];
  ASSERT_EQ(::recv(peer, got, 2, MSG_WAITALL), 2);
  ::close(peer);
  // The peer has read both bytes and closed in an orderly way, so the read ends in Eof rather than
  // a reset.
  uint8_t buf[4];
  auto r = (*s)->readSome(buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, base::ErrorKind::Eof);
}

TEST(Tcp, RefusedPort) {
  uint16_t port;
  {
    // The inner scope closes the listener before the dial, which leaves a port number that was
    // just free and has nobody listening.
    Listener l;
    port = l.port;
  }
  auto s = net::dialTcp("127.0.0.1", port, net::deadlineIn(5s));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text,
            "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused");
}

TEST(Tcp, UnresolvableName) {
  // The top-level domain .invalid is reserved and never resolves in public DNS.
  auto s = net::dialTcp("nosuch.invalid", 8443, net::deadlineIn(10s));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "dial tcp: lookup nosuch.invalid: no such host");
}

TEST(Tcp, PassedDeadlineFailsTheLookupWithTimeout) {
  auto s = net::dialTcp("localhost", 8443, net::Clock::now() - 1s);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, base::ErrorKind::Timeout);
  EXPECT_EQ(s.error().text.find("i/o timeout") != std::string::npos, true) << s.error().text;
}

TEST(Tcp, ReadTimeoutAndResetTexts) {
  Listener l;
  auto s = net::dialTcp("127.0.0.1", l.port, net::deadlineIn(5s));
  ASSERT_TRUE(s);
  int peer = l.accept();
  auto& sock = **s;
  const std::string ends = sock.localAddress() + "->" + sock.remoteAddress();
  uint8_t buf[16];
  // The peer is connected but silent, so only the deadline can end this read.
  auto t = sock.readSome(buf, net::deadlineIn(50ms));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind, base::ErrorKind::Timeout);
  EXPECT_EQ(t.error().text, "read tcp " + ends + ": i/o timeout");

  linger lg{1, 0};  // close with RST
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  ::close(peer);
  auto r = sock.readSome(buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "read tcp " + ends + ": read: connection reset by peer");
  // Writing to the dead connection is an error value, not SIGPIPE.
  std::vector<uint8_t> big(1 << 20, 'x');
  base::Status w;
  // A single write may still be accepted into the socket's buffer, so up to four writes of 1 MiB
  // are tried until one fails.
  for (int i = 0; i < 4 && w.ok(); ++i) w = sock.writeAll(big);
  ASSERT_FALSE(w);
  // Only the prefix is compared, as the system's reason can differ, for instance broken pipe or
  // connection reset.
  EXPECT_EQ(w.error().text.rfind("write tcp " + ends + ": write: ", 0), 0u) << w.error().text;
}

// The window's toolkit sets the process's locale from the environment, where the C library
// translates its messages: the error lines stay the program's own, in English.
TEST(Tcp, ErrorTextsAreEnglishInAnyLocale) {
  setenv("LANGUAGE", "de", 1);
  // gettext ignores LANGUAGE while the locale is plain C, so another locale has to be set for
  // translations to appear.
  setlocale(LC_ALL, "C.UTF-8");
  const bool translated = std::strcmp(strerror(ECONNREFUSED), "Connection refused") != 0;
  if (translated) {
    EXPECT_EQ(net::errnoText(ECONNREFUSED), "connection refused");
    EXPECT_EQ(net::addrInfoText(EAI_AGAIN), "temporary failure in name resolution");
    Listener l;
    const uint16_t closed = l.port;
    ::close(l.fd);
    // Keeps the destructor from closing the same number again, which the dial below may have been
    // given for its own socket.
    l.fd = -1;
    auto s = net::dialTcp("127.0.0.1", closed, net::deadlineIn(5s));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text,
              "dial tcp 127.0.0.1:" + std::to_string(closed) + ": connect: connection refused");
  }
  // Locale and environment belong to the whole process, so they are put back before the skip,
  // which returns from the test.
  setlocale(LC_ALL, "C");
  unsetenv("LANGUAGE");
  if (!translated) GTEST_SKIP() << "no German messages of the C library (libc-l10n) installed";
}

}  // namespace
