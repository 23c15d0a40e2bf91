#pragma once

// A real squid for the tests, started with its own configuration in a temporary directory:
// an HTTP port on loopback, no disk cache, pid and log files in that directory, a hosts
// file naming test hosts, and CONNECT allowed to the given ports only.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace proxytest {

class SquidProcess {
 public:
  // The squid binary, or empty when squid is not installed.
  static std::string binary();

  // Starts squid and waits until it accepts connections; nullopt (with why) when it does
  // not come up.
  static std::optional<SquidProcess> start(const std::map<std::string, std::string>& hosts,
                                           const std::vector<uint16_t>& connectPorts,
                                           std::string* why);

  SquidProcess(SquidProcess&& other) noexcept;
  SquidProcess& operator=(SquidProcess&&) = delete;
  ~SquidProcess();

  uint16_t port() const { return port_; }
  // squid's access log so far.
  std::string accessLog() const;

 private:
  SquidProcess() = default;

  pid_t pid_ = -1;
  pid_t watchdogPid_ = -1;
  int watchdogFd_ = -1;  // closing it makes the watchdog kill squid
  uint16_t port_ = 0;
  std::string dir_;
};

}  // namespace proxytest
