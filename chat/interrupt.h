#pragma once

// The interrupt queue: once the connection is open, SIGINT goes into a queue with room for
// one signal that nothing reads, so an interrupt before the UI loop starts is swallowed.
// The UI loop installs its own handling of SIGINT and SIGTERM when it starts.

namespace chat {

// Installs the async-signal-safe handler that stores SIGINT in the queue.
void routeInterruptToQueue();

// The signal waiting in the queue, or 0 when it is empty.
int queuedInterrupt();

}  // namespace chat
