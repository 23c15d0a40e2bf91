#pragma once

// The benchmark's lower bound: a TLS WebSocket client that does nothing but decrypt and walk
// the frame headers, skipping every payload, until the server's close frame.

#include <cstdint>
#include <string>

namespace readerbench {

struct RawStats {
  uint64_t messages = 0;
  uint64_t payloadBytes = 0;
  std::string error;  // empty when the close frame was reached
};

// Connects to localhost:port, upgrades, sends the subscribe request, and reads until the
// close frame, which it answers.
RawStats rawTlsRead(uint16_t port);

}  // namespace readerbench
