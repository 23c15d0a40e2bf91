#pragma once

// How large one received message may grow before the read gives up with "websocket: read
// limit exceeded", so that a huge message (or a decompression bomb) ends the read instead of
// getting the process killed for want of memory.

#include <cstdint>

namespace net::ws {

// A sixteenth of the smallest of: the physical memory, the address-space and data-segment
// limits (RLIMIT_AS, RLIMIT_DATA) and the memory limit of the process's cgroup. Showing a
// message takes several copies of it at once (the message, its decoded text, the log line,
// the log rebuilt with it on the UI thread, its rows), so a message that passes the limit
// must still leave room for all of them. Worked out once per process.
uint64_t defaultMessageLimit();

// The memory the process may use: the smallest of those same limits. Worked out once.
uint64_t memoryBound();

}  // namespace net::ws
