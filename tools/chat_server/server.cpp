#include "tools/chat_server/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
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

constexpr auto kShutdownGrace = std::chrono::seconds(3);
// How long the listeners rest when accepting fails for want of descriptors or memory.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);
// Lines about unfinished connections: a burst of this many in each window.
constexpr size_t kUnfinishedLogBurst = 20;
constexpr auto kUnfinishedLogWindow = std::chrono::seconds(10);

uint16_t boundPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

// Binds every address the host resolves to ("localhost" gives 127.0.0.1 and ::1, and the
// client may try either). A port of 0 takes the port the first bind got for the others.
base::Result<std::vector<int>> listenAll(const std::string& host, uint16_t& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // No AI_ADDRCONFIG: it hides ::1 on a machine whose only IPv6 address is loopback.
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  const std::string where = host + ":" + std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res); rc != 0)
    return base::Error("listen tcp " + where + ": " + net::addrInfoText(rc));
  std::vector<int> fds;
  std::string firstError;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ai->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (!fds.empty()) {
      if (ai->ai_family == AF_INET) {
        reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_port = htons(port);
      } else {
        reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_port = htons(port);
      }
    }
    // The longest queue the system allows, so a burst of connections waits to be accepted
    // (and the oldest unfinished ones to be shed for them) rather than having its SYNs dropped.
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
      int err = errno;
      if (firstError.empty() || err == EADDRINUSE)
        firstError =
            "listen tcp " + net::formatAddress(ai->ai_addr) + ": bind: " + net::errnoText(err);
      ::close(fd);
      // A port in use is an error whichever address it is on; an address family the
      // machine lacks is not, as long as another address works.
      if (err == EADDRINUSE) {
        for (int f : fds) ::close(f);
        freeaddrinfo(res);
        return base::Error(firstError);
      }
      continue;
    }
    if (fds.empty()) port = boundPort(fd);
    fds.push_back(fd);
  }
  freeaddrinfo(res);
  if (fds.empty())
    return base::Error(firstError.empty() ? "listen tcp " + where + ": no usable address"
                                          : firstError);
  return fds;
}

}  // namespace

base::Result<std::unique_ptr<Server>> Server::create(const Options& options) {
  auto ctx = makeServerContext(options.certFile, options.keyFile);
  if (!ctx) return ctx.takeError();
  uint16_t port = options.port;
  auto fds = listenAll(options.host, port);
  if (!fds) return fds.takeError();
  return std::unique_ptr<Server>(new Server(options, std::move(*ctx), std::move(*fds), port));
}

Server::Server(const Options& options, SslCtxPtr ctx, std::vector<int> listeners, uint16_t port)
    : options_(options),
      ctx_(std::move(ctx)),
      listeners_(std::move(listeners)),
      port_(port),
      room_(options.historySize),
      pendingLimit_(pendingLimit(options)),
      unfinishedLog_("unfinished connections", kUnfinishedLogBurst, kUnfinishedLogWindow) {
  settings_.path = options.path;
  settings_.pingInterval = options.pingInterval;
  settings_.queueLimit = options.queueLimit;
}

Server::~Server() {
  conns_.clear();
  for (int fd : listeners_) ::close(fd);
}

void Server::onText(Connection& c, std::string payload) {
  RoomOutcome out = room_.handle(payload, localNow());
  if (out.subscribe) c.subscribed = true;
  if (!out.reply.empty()) c.sendText(out.reply);
  if (out.broadcast.empty()) return;
  // Framed once and shared by every queue it goes into.
  auto frame = std::make_shared<const std::string>(serverFrame(net::ws::kText, out.broadcast));
  for (auto& other : conns_) {
    if (other->open() && (other->subscribed || other.get() == &c)) other->sendFrame(frame);
  }
}

void Server::onBinary(Connection& c) { c.sendText(ChatRoom::binaryRefusal()); }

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
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      // Out of descriptors or memory: the listeners stay, and rest a little before the next
      // try, while the connections that hold descriptors are served and may end. One line
      // for each spell of failures, so that they do not crowd out the connections' lines.
      if (!acceptFailing_) unfinishedLog_.line("accept failed: " + net::errnoText(errno), now);
      acceptFailing_ = true;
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
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SslPtr ssl(SSL_new(ctx_.get()));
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
  for (int fd : listeners_) ::close(fd);
  listeners_.clear();
  logLine("shutting down: closing " + std::to_string(conns_.size()) + " connections");
  for (auto& c : conns_) {
    if (c->open()) {
      c->startClose(1001, {}, now, "closed 1001 (going away): server shutting down");
    } else if (c->state() != Connection::State::Closing) {
      c->drop("dropped: server shutting down");
    }
  }
}

base::Status Server::run(int stopFd) {
  net::Clock::time_point stopBy{};
  std::vector<pollfd> fds;
  while (true) {
    const auto now = net::Clock::now();
    for (auto& c : conns_) c->tick(now);
    unfinishedLog_.flush(now);
    std::erase_if(conns_, [](const auto& c) { return c->done(); });
    if (stopping_ && (conns_.empty() || now >= stopBy)) break;

    fds.clear();
    fds.push_back({stopFd, static_cast<short>(stopping_ ? 0 : POLLIN), 0});
    if (acceptAgainAt_ && now >= *acceptAgainAt_) acceptAgainAt_.reset();
    for (int l : listeners_) fds.push_back({l, static_cast<short>(acceptAgainAt_ ? 0 : POLLIN), 0});
    const size_t firstConn = fds.size();
    bool pending = false;
    std::optional<net::Clock::time_point> wake = unfinishedLog_.nextFlush();
    if (acceptAgainAt_ && (!wake || *acceptAgainAt_ < *wake)) wake = acceptAgainAt_;
    if (stopping_ && (!wake || stopBy < *wake)) wake = stopBy;
    for (auto& c : conns_) {
      fds.push_back({c->fd(), c->pollEvents(), 0});
      pending = pending || c->hasPendingInput();
      if (auto d = c->nextDeadline(); d && (!wake || *d < *wake)) wake = d;
    }
    int timeout = pending ? 0 : net::pollTimeoutMs(wake);
    int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) return base::Error("poll: " + net::errnoText(errno));
    const auto after = net::Clock::now();

    if (!stopping_ && (fds[0].revents & POLLIN)) {
      beginShutdown(after);
      stopBy = after + kShutdownGrace;
      continue;
    }
    for (size_t i = 1; i < firstConn; ++i)
      if (fds[i].revents & POLLIN) acceptAll(fds[i].fd, after);
    // Connections accepted just now are not in fds; they are served from the next round.
    const size_t polled = fds.size() - firstConn;
    for (size_t i = 0; i < polled && i < conns_.size(); ++i) {
      if (fds[firstConn + i].revents != 0 || conns_[i]->hasPendingInput())
        conns_[i]->service(*this, after);
    }
  }
  conns_.clear();
  unfinishedLog_.flush(net::Clock::now(), true);
  logLine("stopped");
  return {};
}

}  // namespace chat_server
