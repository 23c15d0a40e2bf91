/*
 * Runs a loopback listener whose acceptor thread gives each connection its own thread and a
 * ProxyPeer for the script to drive. The peer's read calls pass what they got to a callback that
 * appends it to one log shared by all sessions, guarded by the same mutex as the connection count.
 * Destruction wakes the acceptor through a pipe, then waits for the running scripts before closing
 * the descriptors.
 */
#include "tests/proxy/scripted_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace proxytest {
namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A script that waits for ever must not hang a test: reads give up after 10 seconds.
void limitWaits(int fd) {
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Loops because send may take only part of the data. MSG_NOSIGNAL makes a closed peer an error
// return here instead of a SIGPIPE that would end the test process.
bool sendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

std::string ProxyPeer::readExact(size_t n) {
  std::string out;
  char buf[4096];
  while (out.size() < n) {
    // The cap keeps bytes beyond n in the socket for the next read: with n = 5000 and 4096 already
    // read, at most 904 are requested.
    ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  // Recorded once per call, so received() shows nothing of a read still in progress; a short read
  // is recorded too.
  record_(out);
  return out;
}

std::string ProxyPeer::readUntil(std::string_view terminator) {
  std::string out;
  char c;
  // One byte at a time, so nothing behind the terminator is taken from the socket.
  while (!out.ends_with(terminator)) {
    ssize_t r = ::recv(fd_, &c, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    out.push_back(c);
  }
  record_(out);
  return out;
}

void ProxyPeer::write(std::string_view bytes) { sendAll(fd_, bytes.data(), bytes.size()); }

void ProxyPeer::reset() {
  // Linger on with zero seconds makes the later close drop unsent data and send the RST; nothing
  // is sent yet.
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  reset_ = true;
}

// Relayed bytes bypass record_, so received() holds only what the script itself read.
void ProxyPeer::relayTo(uint16_t port) {
  int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(port);
  if (::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(up);
    return;
  }
  pollfd fds[2] = {{fd_, POLLIN, 0}, {up, POLLIN, 0}};
  char buf[16384];
  for (;;) {
    if (::poll(fds, 2, 10000) <= 0) break;
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t r = ::recv(fds[i].fd, buf, sizeof buf, 0);
      // The end of either direction ends both; a half-closed connection is not kept open.
      if (r <= 0 || !sendAll(fds[1 - i].fd, buf, static_cast<size_t>(r))) done = true;
    }
    if (done) break;
  }
  ::close(up);
}

ScriptedProxy::ScriptedProxy(Script script) : script_(std::move(script)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      ::pipe2(wakeFd_, O_CLOEXEC) != 0) {
    throw std::runtime_error("scripted proxy: cannot listen");
  }
  // Binding to port 0 let the kernel choose; getsockname has put the real port into a.
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedProxy::~ScriptedProxy() {
  char c = 0;
  (void)!::write(wakeFd_[1], &c, 1);
  // The acceptor must end first, since it alone adds to sessions_ and the loop below walks that
  // vector.
  acceptor_.join();
  for (auto& t : sessions_) t.join();
  ::close(listenFd_);
  ::close(wakeFd_[0]);
  ::close(wakeFd_[1]);
}

void ScriptedProxy::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    limitWaits(fd);
    {
      std::lock_guard lock(mu_);
      ++accepted_;
    }
    sessions_.emplace_back([this, fd] {
      ProxyPeer peer(fd, [this](std::string_view bytes) {
        std::lock_guard lock(mu_);
        received_.append(bytes);
      });
      // Sessions share this one script object and may call it concurrently.
      script_(peer);
      // A shutdown would send a FIN ahead of the reset.
      if (!peer.resetRequested()) ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    });
  }
}

std::string ScriptedProxy::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

int ScriptedProxy::acceptedCount() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

uint16_t unusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace proxytest
