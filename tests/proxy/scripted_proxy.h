#pragma once

// Small scripted proxies on loopback for the route tests: a server on 127.0.0.1 (port 0)
// that accepts connections and hands each to a script on a thread of its own. The script
// reads and writes raw bytes, may relay the connection to another local port, and every
// byte it reads is recorded exactly.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace proxytest {

class ProxyPeer {
 public:
  explicit ProxyPeer(int fd, std::function<void(std::string_view)> record)
      : fd_(fd), record_(std::move(record)) {}

  // Reads exactly n bytes; fewer when the client ends the connection first.
  std::string readExact(size_t n);
  // Reads up to and including terminator (or until the client ends the connection).
  std::string readUntil(std::string_view terminator);
  void write(std::string_view bytes);
  // Connects to 127.0.0.1:port and copies bytes both ways until one side ends.
  void relayTo(uint16_t port);
  // Ends the connection with a reset (RST) instead of a FIN when the script returns.
  void reset();
  bool resetRequested() const { return reset_; }

 private:
  int fd_;
  bool reset_ = false;
  std::function<void(std::string_view)> record_;
};

class ScriptedProxy {
 public:
  using Script = std::function<void(ProxyPeer&)>;

  // Each accepted connection runs script; the connection closes when the script returns.
  explicit ScriptedProxy(Script script);
  ~ScriptedProxy();
  ScriptedProxy(const ScriptedProxy&) = delete;
  ScriptedProxy& operator=(const ScriptedProxy&) = delete;

  uint16_t port() const { return port_; }
  // Every byte the scripts read so far, in order.
  std::string received() const;
  int acceptedCount() const;

 private:
  void acceptLoop();

  Script script_;
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> sessions_;
  mutable std::mutex mu_;
  std::string received_;
  int accepted_ = 0;
};

// A port on 127.0.0.1 that nothing listened on when it was bound and released, for a server
// that must bind it itself (another process may take it first). A dial that must be refused
// goes to a testsupport::RefusedPort.
uint16_t unusedPort();

}  // namespace proxytest
