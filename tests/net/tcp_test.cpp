#include "net/tcp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <vector>

#include "net/sys_error.h"
#include "tests/support/refused_port.h"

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
  testsupport::RefusedPort refused;
  ASSERT_NE(refused.port(), 0);
  auto s = net::dialTcp("127.0.0.1", refused.port(), net::deadlineIn(5s));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "dial tcp 127.0.0.1:" + std::to_string(refused.port()) +
                                ": connect: connection refused");
}

// A socket bound to the IPv6 loopback address at port that never listens, so that a dial
// there is refused; -1 where the machine has no ::1 (nothing can answer there either).
int refuseOnIpv6Loopback(uint16_t port) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  a.sin6_addr = in6addr_loopback;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

struct HostsDial {
  int status = -1;
  std::string output;  // what the helper printed: the remote address, an error text, or why not
};

// Dials host:port in a helper whose name lookups read only hosts, so that what a name
// resolves to depends on no resolver of the machine.
HostsDial dialWithHosts(const std::string& hosts, const std::string& host, uint16_t port) {
  char dir[] = "/tmp/tesk-tcp-XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/hosts";
  std::ofstream(file) << hosts;
  const std::string command =
      std::string(HOSTS_DIAL) + " " + file + " '" + host + "' " + std::to_string(port) + " 2>&1";
  HostsDial r;
  if (FILE* out = ::popen(command.c_str(), "r")) {
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) r.output.append(buf, n);
    const int status = ::pclose(out);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  if (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
  std::remove(file.c_str());
  ::rmdir(dir);
  return r;
}

TEST(Tcp, NamesResolveFromTheHostsFileAndEveryAddressIsTried) {
  Listener l;  // on 127.0.0.1 only
  const int held = refuseOnIpv6Loopback(l.port);
  const std::string hosts = "::1 chat.test\n127.0.0.1 chat.test\n";
  struct Case {
    const char* host;
    int status;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"nosuch.invalid", 1, "dial tcp: lookup nosuch.invalid: no such host"},
      // ::1 is refused (or absent from this machine), so the dial goes on to 127.0.0.1.
      {"chat.test", 0, "127.0.0.1:" + std::to_string(l.port)},
  };
  for (const Case& c : cases) {
    const HostsDial r = dialWithHosts(hosts, c.host, l.port);
    if (r.status == 3) GTEST_SKIP() << r.output;
    EXPECT_EQ(r.status, c.status) << c.host << ": " << r.output;
    EXPECT_EQ(r.output, c.output) << c.host;
  }
  if (held >= 0) ::close(held);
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
  setlocale(LC_ALL, "C.UTF-8");
  const bool translated = std::strcmp(strerror(ECONNREFUSED), "Connection refused") != 0;
  if (translated) {
    EXPECT_EQ(net::errnoText(ECONNREFUSED), "connection refused");
    EXPECT_EQ(net::addrInfoText(EAI_AGAIN), "temporary failure in name resolution");
    testsupport::RefusedPort refused;
    auto s = net::dialTcp("127.0.0.1", refused.port(), net::deadlineIn(5s));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text, "dial tcp 127.0.0.1:" + std::to_string(refused.port()) +
                                  ": connect: connection refused");
  }
  setlocale(LC_ALL, "C");
  unsetenv("LANGUAGE");
  if (!translated) GTEST_SKIP() << "no German messages of the C library (Debian package libc-l10n)";
}

}  // namespace
