#pragma once

// How large one received message may grow before the read gives up with "websocket: read
// limit exceeded", so that a huge message (or a decompression bomb) ends the read instead of
// getting the process killed for want of memory.

#include <cstdint>

namespace net::ws {

// Half of the smallest of: the physical memory, the address-space and data-segment limits
// (RLIMIT_AS, RLIMIT_DATA) and the memory limit of the process's cgroup. Half, because the
// message is held whole and then decoded and shown, which needs room of the same order.
// Worked out once per process.
uint64_t defaultMessageLimit();

}  // namespace net::ws
