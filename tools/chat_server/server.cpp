/*
 * Runs the chat server on one thread around a single poll loop. Each round of run() first ticks
 * and removes connections, then builds the poll entries, waits, accepts new sockets and serves the
 * connections that have something to do. Text from a connection comes back through onText, where
 * the room decides on a reply and a broadcast, and the broadcast goes into the queues of the open
 * connections meant to get it. Finished connections stay in conns_ until the next tickAll, so the
 * poll entries and conns_ keep matching positions during a round.
 */
#include "tools/chat_server/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "net/socket_address.h"
#include "net/sys_error.h"
#include "net/ws/ws_frame.h"
#include "tools/chat_server/server_clock.h"
#include "tools/chat_server/server_frame.h"
#include "tools/chat_server/server_log.h"

namespace chat_server {
namespace {

// Longer than the default close timeout of 2 seconds, which this server leaves unchanged, so a
// close begun at shutdown can reach its own deadline before the loop gives up.
constexpr auto kShutdownGrace = std::chrono::seconds(3);
// How long the listeners rest when accepting fails for want of descriptors or memory.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);
// Lines about unfinished connections: a burst of this many in each window.
constexpr size_t kUnfinishedLogBurst = 20;
constexpr auto kUnfinishedLogWindow = std::chrono::seconds(10);

// One round's poll entries, in three parts: the stop descriptor, the listeners, then the
// connections in the order conns_ held them when the round was made.
class PollRound {
 public:
  // Entries are rebuilt each round with revents at 0, so an interrupted wait reads as no events.
  // An entry that watches nothing keeps its place, as the parts are found by position.
  void make(int stopFd, bool watchStop, const std::vector<Listener>& listeners, bool watchListeners,
            const std::vector<std::unique_ptr<Connection>>& conns) {
    fds_.clear();
    fds_.push_back({stopFd, watchStop ? kReadable : kNothing, 0});
    for (const auto& l : listeners)
      fds_.push_back({l.fd(), watchListeners ? kReadable : kNothing, 0});
    firstConnection_ = fds_.size();
    for (const auto& c : conns) fds_.push_back({c->fd(), c->pollEvents(), 0});
  }

  // Waits up to timeoutMs (0: not at all, -1: without end); an interrupted wait is a round in
  // which nothing happened.
  base::Status wait(int timeoutMs) {
    if (poll(fds_.data(), fds_.size(), timeoutMs) < 0 && errno != EINTR) {
      return base::Error("poll: " + net::errnoText(errno));
    }
    return {};
  }

  bool stopReadable() const { return (fds_[0].revents & POLLIN) != 0; }
  std::span<const pollfd> listeners() const {
    // With two listeners firstConnection_ is 3, so this covers entries 1 and 2. The span points
    // into fds_ and is good only until the next make().
    return std::span(fds_).subspan(1, firstConnection_ - 1);
  }
  std::span<const pollfd> connections() const { return std::span(fds_).subspan(firstConnection_); }

 private:
  static constexpr short kReadable = POLLIN;
  static constexpr short kNothing = 0;
  std::vector<pollfd> fds_;
  size_t firstConnection_ = 1;
};

}  // namespace

base::Result<std::unique_ptr<Server>> Server::create(const Options& options) {
  auto ctx = makeServerContext(options.certFile, options.keyFile);
  if (!ctx) return ctx.takeError();
  // listenAll takes port by reference and replaces a requested 0 with the port it bound, which the
  // server then keeps.
  uint16_t port = options.port;
  auto listeners = listenAll(options.host, port);
  if (!listeners) return listeners.takeError();
  return std::unique_ptr<Server>(new Server(options, std::move(*ctx), std::move(*listeners), port));
}

Server::Server(const Options& options, SslCtxPtr ctx, std::vector<Listener> listeners,
               uint16_t port)
    : options_(options),
      ctx_(std::move(ctx)),
      listeners_(std::move(listeners)),
      port_(port),
      room_(options.historySize),
      pendingLimit_(pendingLimit(options)),
      unfinishedLog_("unfinished connections", kUnfinishedLogBurst, kUnfinishedLogWindow) {
  // Only these three come from the options; the handshake and close timeouts and the message limit
  // keep the defaults of ConnectionSettings.
  settings_.path = options.path;
  settings_.pingInterval = options.pingInterval;
  settings_.queueLimit = options.queueLimit;
}

// Each connection holds a reference to unfinishedLog_, so the connections go first, while the
// other members still exist.
Server::~Server() { conns_.clear(); }

void Server::onText(Connection& c, std::string payload) {
  RoomOutcome out = room_.handle(payload, localNow());
  if (out.subscribe) c.subscribed = true;
  // The reply is queued ahead of the broadcast, so if one outcome holds both, the sender gets its
  // own answer first.
  if (!out.reply.empty()) c.sendText(out.reply);
  if (out.broadcast.empty()) return;
  // Framed once and shared by every queue it goes into.
  auto frame = std::make_shared<const std::string>(serverFrame(net::ws::kText, out.broadcast));
  for (auto& other : conns_) {
    // The sender gets its own post back even when it has not subscribed.
    if (other->open() && (other->subscribed || other.get() == &c)) other->sendFrame(frame);
  }
}

void Server::onBinary(Connection& c) { c.sendText(ChatRoom::binaryRefusal()); }

// Asked on accepting a socket and again through ConnectionHandler before an upgrade completes.
// Unfinished connections are not counted, so several can pass the first check while only one place
// is left.
bool Server::roomForClient() {
  return static_cast<size_t>(std::count_if(conns_.begin(), conns_.end(), [](const auto& c) {
           return c->client();
         })) < options_.maxClients;
}

void Server::shedUnfinished() {
  size_t unfinished = 0;
  Connection* oldest = nullptr;
  for (auto& c : conns_) {
    if (!c->unfinished()) continue;
    ++unfinished;
    if (!oldest) oldest = c.get();  // conns_ is in the order of acceptance
  }
  // Makes room before the newcomer is added: with a limit of 4 and 4 unfinished, one is dropped
  // and the new one brings the count back to 4.
  if (oldest && unfinished >= pendingLimit_) {
    oldest->drop("dropped: the oldest unfinished connection, for a newer one (at most " +
                 std::to_string(pendingLimit_) + " unfinished)");
  }
}

void Server::acceptAll(int listener, net::Clock::time_point now) {
  while (true) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd =
        accept4(listener, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // The first two mean the backlog is empty. After an interruption, poll reports the listener
      // again if clients are still waiting.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      // Out of descriptors or memory: the listeners stay, and rest a little before the next
      // try, while the connections that hold descriptors are served and may end. One line
      // for each spell of failures, so that they do not crowd out the connections' lines.
      if (!acceptFailing_) unfinishedLog_.line("accept failed: " + net::errnoText(errno), now);
      acceptFailing_ = true;
      // Without the rest, poll would report the waiting clients at once and the loop would spin on
      // the same failure.
      acceptAgainAt_ = now + kAcceptRest;
      return;
    }
    acceptFailing_ = false;
    std::string peer = net::formatAddress(reinterpret_cast<sockaddr*>(&ss));
    if (!roomForClient()) {
      unfinishedLog_.line(
          peer + " refused: too many clients (" + std::to_string(options_.maxClients) + ")", now);
      ::close(fd);
      continue;
    }
    shedUnfinished();
    int one = 1;
    // Sends small frames at once instead of holding them back to be joined with later data.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SslPtr ssl(SSL_new(ctx_.get()));
    // Until a Connection takes it over, the descriptor belongs to this loop, and SSL_set_fd does
    // not make the SSL object close it; hence the explicit close on each refusal.
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) {
      unfinishedLog_.line(peer + " refused: cannot set up TLS: " + takeSslErrorText(), now);
      ::close(fd);
      continue;
    }
    conns_.push_back(std::make_unique<Connection>(fd, std::move(peer), std::move(ssl), settings_,
                                                  now, unfinishedLog_));
  }
}

void Server::beginShutdown(net::Clock::time_point now) {
  stopping_ = true;
  listeners_.clear();
  logLine("shutting down: closing " + std::to_string(conns_.size()) + " connections");
  for (auto& c : conns_) {
    // Open clients get a close frame, those already closing are left to finish, and the rest,
    // having no WebSocket to close, are dropped.
    if (c->open()) {
      c->startClose(1001, {}, now, "closed 1001 (going away): server shutting down");
    } else if (c->state() != Connection::State::Closing) {
      c->drop("dropped: server shutting down");
    }
  }
}

void Server::tickAll(net::Clock::time_point now) {
  for (auto& c : conns_) c->tick(now);
  unfinishedLog_.flush(now);
  // Runs before the round's poll entries are made, so removing connections here cannot shift them
  // against their entries.
  std::erase_if(conns_, [](const auto& c) { return c->done(); });
}

// The earliest moment at which something is due without any socket event, or nullopt when nothing
// is. stopBy counts only once shutdown has begun.
std::optional<net::Clock::time_point> Server::nextWake(net::Clock::time_point stopBy) const {
  std::optional<net::Clock::time_point> wake = unfinishedLog_.nextFlush();
  const auto keepEarlier = [&wake](std::optional<net::Clock::time_point> t) {
    if (t && (!wake || *t < *wake)) wake = t;
  };
  keepEarlier(acceptAgainAt_);
  if (stopping_) keepEarlier(stopBy);
  for (const auto& c : conns_) keepEarlier(c->nextDeadline());
  return wake;
}

bool Server::anyPendingInput() const {
  return std::any_of(conns_.begin(), conns_.end(),
                     [](const auto& c) { return c->hasPendingInput(); });
}

void Server::serve(std::span<const pollfd> polled, net::Clock::time_point now) {
  // Connections accepted in this round are not in it; they are served from the next.
  for (size_t i = 0; i < polled.size() && i < conns_.size(); ++i) {
    // Bytes already inside TLS raise no poll event, so such a connection is served even with empty
    // revents.
    if (polled[i].revents != 0 || conns_[i]->hasPendingInput()) conns_[i]->service(*this, now);
  }
}

base::Status Server::run(int stopFd) {
  net::Clock::time_point stopBy{};
  PollRound round;
  while (true) {
    const auto now = net::Clock::now();
    tickAll(now);
    // Shutdown ends as soon as the last connection is gone, or at stopBy with some still left.
    if (stopping_ && (conns_.empty() || now >= stopBy)) break;

    if (acceptAgainAt_ && now >= *acceptAgainAt_) acceptAgainAt_.reset();
    round.make(stopFd, !stopping_, listeners_, !acceptAgainAt_, conns_);
    // Pending TLS input makes the wait 0: poll still collects events, but the loop goes straight
    // on to serve that input.
    const int timeout = anyPendingInput() ? 0 : net::pollTimeoutMs(nextWake(stopBy));
    if (auto st = round.wait(timeout); !st) return st;
    // The wait may have been long, so the time is read again for the deadlines set from here on.
    const auto after = net::Clock::now();

    if (!stopping_ && round.stopReadable()) {
      beginShutdown(after);
      stopBy = after + kShutdownGrace;
      // beginShutdown has closed the listeners, whose old descriptors are still in this round, so
      // the rest of the round is skipped.
      continue;
    }
    for (const pollfd& l : round.listeners()) {
      if (l.revents & POLLIN) acceptAll(l.fd, after);
    }
    // Accepting only appends to conns_, so the connections polled in this round keep their
    // indices.
    serve(round.connections(), after);
  }
  // Ends whatever has not closed within the grace period.
  conns_.clear();
  unfinishedLog_.flush(net::Clock::now(), true);
  logLine("stopped");
  return {};
}

}  // namespace chat_server
