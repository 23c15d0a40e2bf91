/*
 * Dials a host by name or number and carries bytes over the connected socket, with the caller's
 * deadline bounding the waits. dialTcp gets a list of addresses from resolve and hands them to
 * connectOne until one yields a descriptor, which a TcpSocket then owns and closes. Reading and
 * writing share one pattern: try the system call, wait in waitReady only when it would block, then
 * try again. Deadlines are points in time, so one value passed through lookup, connecting and
 * retries is a single total budget.
 */
#include "net/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "net/socket_address.h"
#include "net/sys_error.h"

namespace net {

namespace {

std::string socketName(int fd, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  auto* sa = reinterpret_cast<sockaddr*>(&ss);
  int rc = peer ? getpeername(fd, sa, &len) : getsockname(fd, sa, &len);
  return rc == 0 ? formatAddress(sa) : "?";
}

// Waits until fd is ready for events or the deadline passes. Spurious wake-ups and POLLERR /
// POLLHUP return ok: the next system call on the socket reports what happened.
bool waitReady(int fd, short events, const Deadline& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // Worked out afresh on each pass, so time lost to a signal or an early return counts against
    // the deadline.
    int timeout = pollTimeoutMs(deadline);
    int rc = ::poll(&p, 1, timeout);
    if (rc > 0) return true;
    if (rc == 0) {
      if (deadline && Clock::now() >= *deadline) return false;
      continue;  // poll rounds down; the deadline has not quite passed
    }
    if (errno != EINTR) return true;
  }
}

// getaddrinfo has no time limit of its own, so it runs on a detached helper thread and the
// caller waits for it under the deadline. The state is shared so that a helper finishing
// after its caller gave up frees the answer itself.
struct Lookup {
  // Held by both threads whenever they touch the fields below.
  std::mutex mu;
  std::condition_variable done_cv;
  bool done = false;
  bool abandoned = false;
  int rc = 0;
  // The helper's errno, used only when rc is EAI_SYSTEM. It has to be carried over because errno
  // belongs to each thread.
  int sysErr = 0;
  addrinfo* answer = nullptr;
};

base::Result<AddrInfoList> resolve(const std::string& host, uint16_t port,
                                   const Deadline& deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  const std::string service = std::to_string(port);
  const std::string lookupText = "dial tcp: lookup " + host + ": ";

  // A numeric address needs no resolver and so no helper thread.
  {
    addrinfo numeric = hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    addrinfo* res = nullptr;
    // AI_NUMERICHOST makes a host name fail at once instead of starting a query; a failure here
    // just falls through to the full lookup.
    if (getaddrinfo(host.c_str(), service.c_str(), &numeric, &res) == 0) {
      return AddrInfoList(res);
    }
  }

  auto state = std::make_shared<Lookup>();
  // Everything is captured by value because the thread can outlive this call; the shared_ptr keeps
  // the Lookup alive until both sides have let go.
  std::thread([state, host, service, hints] {
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    int sysErr = errno;
    std::lock_guard<std::mutex> lock(state->mu);
    // Tested under the lock that the caller holds when it gives up, so the answer is either freed
    // here or published, never both.
    if (state->abandoned) {
      if (rc == 0) freeaddrinfo(res);
      return;
    }
    state->rc = rc;
    state->sysErr = sysErr;
    state->answer = res;
    state->done = true;
    state->done_cv.notify_one();
  }).detach();

  std::unique_lock<std::mutex> lock(state->mu);
  if (deadline) {
    // The predicate is tested once more at the deadline, so an answer that came just in time still
    // counts. On a timeout the lock is held again, so the helper cannot publish before abandoned
    // is set.
    if (!state->done_cv.wait_until(lock, *deadline, [&] { return state->done; })) {
      state->abandoned = true;
      return base::Error(base::ErrorKind::Timeout, lookupText + "i/o timeout");
    }
  } else {
    state->done_cv.wait(lock, [&] { return state->done; });
  }
  if (state->rc != 0) {
    int rc = state->rc;
    if (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAMILY) {
      return base::Error(lookupText + "no such host");
    }
    if (rc == EAI_SYSTEM) return base::Error(lookupText + errnoText(state->sysErr));
    return base::Error(lookupText + addrInfoText(rc));
  }
  if (!state->answer) return base::Error(lookupText + "no such host");
  // Lookup has no destructor that frees the list, so the returned owner is the only one.
  return AddrInfoList(state->answer);
}

// One connection attempt to one address; gives the connected descriptor.
base::Result<int> connectOne(const addrinfo* ai, const Deadline& deadline) {
  const std::string prefix = "dial tcp " + formatAddress(ai->ai_addr) + ": ";
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return base::Error(prefix + "socket: " + errnoText(errno));
  // For every failure once the descriptor exists. The Error is built before this runs, so its text
  // uses errno from before ::close.
  auto fail = [&](base::Error e) -> base::Result<int> {
    ::close(fd);
    return e;
  };
  // When an earlier address has used up the shared deadline, later ones stop here without starting
  // a connect.
  if (deadline && Clock::now() >= *deadline) {
    return fail(base::Error(base::ErrorKind::Timeout, prefix + "i/o timeout"));
  }
  int rc;
  do {
    rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EINPROGRESS)
    return fail(base::Error(prefix + "connect: " + errnoText(errno)));
  // The connect is still in progress. The socket turns writable on success and on failure alike,
  // so SO_ERROR has to tell which it was.
  if (rc != 0) {
    if (!waitReady(fd, POLLOUT, deadline)) {
      return fail(base::Error(base::ErrorKind::Timeout, prefix + "i/o timeout"));
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return fail(base::Error(prefix + "connect: " + errnoText(err)));
  }
  return fd;
}

}  // namespace

TcpSocket::TcpSocket(int fd) : fd_(fd) {
  int flags = fcntl(fd_, F_GETFL, 0);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  // Every frame is one write and should leave at once, not wait for the peer's ACK.
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Both names are stored now because getpeername fails once the connection is gone, while error
  // texts still need them.
  local_ = socketName(fd_, false);
  remote_ = socketName(fd_, true);
}

TcpSocket::~TcpSocket() { ::close(fd_); }

base::Result<size_t> TcpSocket::readSome(std::span<uint8_t> buf) {
  return readSome(buf, deadline_);
}

base::Status TcpSocket::writeAll(std::span<const uint8_t> data) {
  return writeAll(data, deadline_);
}

base::Result<size_t> TcpSocket::readSome(std::span<uint8_t> buf, const Deadline& deadline) {
  // A zero-length recv returns 0, which would be mistaken below for the end of the stream.
  if (buf.empty()) return size_t{0};
  for (;;) {
    // Reading comes before waiting, so bytes already queued are returned even when the deadline
    // has passed.
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return base::Error(base::ErrorKind::Eof, "EOF");
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!waitReady(fd_, POLLIN, deadline)) {
        return base::Error(base::ErrorKind::Timeout,
                           "read tcp " + local_ + "->" + remote_ + ": i/o timeout");
      }
      continue;
    }
    return base::Error("read tcp " + local_ + "->" + remote_ + ": read: " + errnoText(errno));
  }
}

// On failure a leading part of data may already have been sent, and the Status does not say how
// much, so the caller cannot resume from there.
base::Status TcpSocket::writeAll(std::span<const uint8_t> data, const Deadline& deadline,
                                 bool more) {
  const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd_, data.data() + done, data.size() - done, flags);
    if (n >= 0) {
      // send may take only part: if it takes 600 of 1000 bytes, the next pass starts at offset 600
      // with 400 left.
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!waitReady(fd_, POLLOUT, deadline)) {
        return base::Error(base::ErrorKind::Timeout,
                           "write tcp " + local_ + "->" + remote_ + ": i/o timeout");
      }
      continue;
    }
    return base::Error("write tcp " + local_ + "->" + remote_ + ": write: " + errnoText(errno));
  }
  return {};
}

void TcpSocket::shutdownBoth() { ::shutdown(fd_, SHUT_RDWR); }

base::Result<std::unique_ptr<TcpSocket>> dialTcp(const std::string& host, uint16_t port,
                                                 Deadline deadline) {
  auto addrs = resolve(host, port, deadline);
  if (!addrs) return addrs.takeError();
  // Every address is tried in the resolver's order; the first failure is the one reported.
  std::optional<base::Error> first;
  for (const addrinfo* ai = addrs->get(); ai; ai = ai->ai_next) {
    auto fd = connectOne(ai, deadline);
    if (fd) return std::make_unique<TcpSocket>(*fd);
    if (!first) first = fd.takeError();
    // A timeout on the first address means the deadline shared by all of them has passed, so
    // trying the rest is pointless.
    if (first->kind == base::ErrorKind::Timeout) break;
  }
  if (!first) return base::Error("dial tcp: lookup " + host + ": no such host");
  return *first;
}

}  // namespace net
