#pragma once

// The real tesk-chat-server executable started for a test or a benchmark: on 127.0.0.1 with a port
// the system picks, with certificates from the same script scripts/run uses, its standard error
// kept in a file the test can read.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace servertest {

// Made once per test process by tools/make-dev-certs in a temporary directory, which goes
// when the process ends.
struct DevCerts {
  std::string dir;
  std::string caFile;
  std::string certFile;
  std::string keyFile;
};
const DevCerts& devCerts();

class ServerProcess {
 public:
  explicit ServerProcess(std::vector<std::string> extraArgs = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Sends the signal and waits for the exit; the result is the exit status, or 128 + the
  // signal when a signal ended the process, or -1 when it did not end within the timeout.
  int stop(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  std::string log() const;
  // Waits until the log holds text.
  bool waitForLog(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  std::string dir_;
  std::string logFile_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// Runs a command through /bin/sh and gives its exit status.
int runShell(const std::string& command);

// A new temporary directory.
std::string makeTempDir();

}  // namespace servertest
