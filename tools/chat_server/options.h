#pragma once

// The server's command line: where it listens, its certificate and key, and its timings.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace chat_server {

struct Options {
  std::string host = "localhost";
  uint16_t port = 8443;  // 0 lets the system choose a free port
  std::string path = "/chat/ws";
  std::string certFile;
  std::string keyFile;
  std::string portFile;  // when set, the bound port is written there once listening
  std::chrono::milliseconds pingInterval{20000};
  size_t historySize = 1000;
  size_t queueLimit = 4 << 20;  // bytes waiting for one client before it is dropped
  size_t maxClients = 512;      // clients whose WebSocket upgrade has completed
  // Connections still in their TLS handshake or upgrade; 0 stands for a quarter of
  // maxClients. They have a budget of their own, so that slow or silent ones never take the
  // room of finished clients.
  size_t maxPending = 0;
  bool help = false;
};

// The budget of unfinished connections: maxPending, or a quarter of maxClients (at least 1).
size_t pendingLimit(const Options& o);

// "--listen HOST:PORT" (IPv6 literals in brackets), "--cert FILE", "--key FILE",
// "--path PATH", "--port-file FILE", "--ping-interval MS", "--history N",
// "--queue-limit BYTES", "--max-clients N", "--max-pending N", "--help". The certificate and
// key are required.
base::Result<Options> parseOptions(const std::vector<std::string>& args);

// Splits "host:port" or "[v6]:port".
base::Result<std::pair<std::string, uint16_t>> parseHostPort(const std::string& text);

std::string usageText();

}  // namespace chat_server
