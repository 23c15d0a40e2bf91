#pragma once

// The reader benchmark's workloads: what the server sends, as ready-made server frames, so
// that building them costs nothing while a client is timed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace readerbench {

struct Workload {
  std::string name;
  bool compressed = false;          // the handshake turns permessage-deflate on
  std::vector<std::string> frames;  // one server frame per message
  size_t records = 0;               // log lines the messages make
  uint64_t payloadBytes = 0;        // uncompressed payload bytes of all messages
  uint64_t wireBytes = 0;           // frame bytes on the wire, headers included
};

// The names, in the order the benchmark runs them.
std::vector<std::string> workloadNames();
Workload makeWorkload(const std::string& name);

}  // namespace readerbench
