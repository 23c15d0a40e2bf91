#pragma once

// The server's listening sockets: the binding of every address of the listen host, and the
// owner that closes each one.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace chat_server {

// A listening socket (non-blocking), closed when its owner goes.
class Listener {
 public:
  explicit Listener(int fd) : fd_(fd) {}
  Listener(Listener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Listener& operator=(Listener&&) = delete;
  ~Listener();

  int fd() const { return fd_; }

 private:
  int fd_;
};

// Binds every address the host resolves to ("localhost" gives 127.0.0.1 and ::1, and the
// client may try either). A port of 0 takes the port the first bind got for the others; port
// is set to the port bound. Fails with "listen tcp host:port: ..." texts: at once for a port
// in use on any address, otherwise only when no address could be bound.
base::Result<std::vector<Listener>> listenAll(const std::string& host, uint16_t& port);

}  // namespace chat_server
