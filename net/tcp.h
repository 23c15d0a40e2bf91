#pragma once

// TCP connections with deadlines. Sockets are non-blocking and every wait happens in poll(),
// so a deadline bounds reading, writing and connecting alike; writes use MSG_NOSIGNAL so a
// dead peer is an error value, never SIGPIPE.

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "net/deadline.h"
#include "net/stream.h"

namespace net {

class TcpSocket final : public Stream {
 public:
  // Takes ownership of a connected socket and makes it non-blocking.
  explicit TcpSocket(int fd);
  ~TcpSocket() override;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Applies to every later read and write until changed; an empty Deadline clears it.
  void setDeadline(Deadline deadline) { deadline_ = deadline; }
  const Deadline& deadline() const { return deadline_; }

  // Failures read like "read tcp 127.0.0.1:40000->127.0.0.1:8443: read: connection reset
  // by peer"; a passed deadline gives an Error of kind Timeout ("... i/o timeout").
  base::Result<size_t> readSome(std::span<uint8_t> buf) override;
  base::Status writeAll(std::span<const uint8_t> data) override;

  // The same with a deadline of their own for this one call, in place of the socket's (the
  // TLS stream bounds a control frame's write by its own second this way). `more` tells the
  // kernel that more data follows at once (MSG_MORE), so the frames of one message share
  // segments; the write without it pushes everything out.
  base::Result<size_t> readSome(std::span<uint8_t> buf, const Deadline& deadline);
  base::Status writeAll(std::span<const uint8_t> data, const Deadline& deadline, bool more = false);

  // Ends the TCP connection in both directions (the peer sees FIN) and wakes any thread
  // waiting on the socket; the descriptor itself stays open until destruction, so a
  // thread still using the socket never reaches a reused descriptor.
  void shutdownBoth();

  int fd() const { return fd_; }
  const std::string& localAddress() const { return local_; }
  const std::string& remoteAddress() const { return remote_; }

 private:
  int fd_;
  Deadline deadline_;
  std::string local_;
  std::string remote_;
};

// Resolves host and connects to the first address that answers, all within the deadline
// (the resolver has no time limit of its own, so it is waited for under the deadline).
base::Result<std::unique_ptr<TcpSocket>> dialTcp(const std::string& host, uint16_t port,
                                                 Deadline deadline);

}  // namespace net
