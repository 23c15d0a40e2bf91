#pragma once

// The server's one event loop: listening sockets, every client connection, the ping and
// close timers, and a stop descriptor that ends the loop in order (every open connection
// closed with 1001, "going away").

#include <poll.h>

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "tools/chat_server/chat_room.h"
#include "tools/chat_server/connection.h"
#include "tools/chat_server/listeners.h"
#include "tools/chat_server/options.h"
#include "tools/chat_server/tls_context.h"

namespace chat_server {

class Server final : public ConnectionHandler {
 public:
  // Loads the certificate and key and binds every address of the listen host.
  static base::Result<std::unique_ptr<Server>> create(const Options& options);
  ~Server() override;

  uint16_t port() const { return port_; }

  // Runs until stopFd becomes readable, then closes every connection and returns.
  base::Status run(int stopFd);

  void onText(Connection& c, std::string payload) override;
  void onBinary(Connection& c) override;
  bool roomForClient() override;

 private:
  Server(const Options& options, SslCtxPtr ctx, std::vector<Listener> listeners, uint16_t port);

  // The parts of one round of the loop: the timers, then when to wake, then the accepting and
  // the serving of what the poll found ready.
  void tickAll(net::Clock::time_point now);
  std::optional<net::Clock::time_point> nextWake(net::Clock::time_point stopBy) const;
  bool anyPendingInput() const;
  void acceptAll(int listener, net::Clock::time_point now);
  // polled: the connections' entries of the round, in the order of conns_.
  void serve(std::span<const pollfd> polled, net::Clock::time_point now);
  // Makes room for one more unfinished connection: when the budget is spent, the oldest
  // unfinished one is dropped.
  void shedUnfinished();
  void beginShutdown(net::Clock::time_point now);

  Options options_;
  ConnectionSettings settings_;
  SslCtxPtr ctx_;
  std::vector<Listener> listeners_;  // none once shutting down
  uint16_t port_;
  ChatRoom room_;
  size_t pendingLimit_;
  // Lines about connections that never became clients, and about those refused at accept.
  LogLimiter unfinishedLog_;
  std::vector<std::unique_ptr<Connection>> conns_;  // in the order they were accepted
  bool stopping_ = false;
  // Out of descriptors (or memory), the listeners rest until then: a waiting connection
  // keeps them readable, and polling them again at once would spin.
  std::optional<net::Clock::time_point> acceptAgainAt_;
  bool acceptFailing_ = false;  // the last accept failed for want of descriptors or memory
};

}  // namespace chat_server
