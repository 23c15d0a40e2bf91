#pragma once

// One client of the server on a non-blocking socket: the TLS handshake, the upgrade
// request, then frames both ways. Outgoing frames wait in a bounded queue, so a client that
// stops reading costs memory up to that bound and is then dropped, and never holds up the
// others. Everything runs on the server's one thread, so the SSL object has one user.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/deadline.h"
#include "tools/chat_server/client_frames.h"
#include "tools/chat_server/server_log.h"
#include "tools/chat_server/tls_context.h"

namespace chat_server {

class Connection;

// What the server does with the messages of an open connection.
class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;
  virtual void onText(Connection& c, std::string payload) = 0;
  virtual void onBinary(Connection& c) = 0;
  // Whether one more client may finish its upgrade; otherwise it is refused with 503.
  virtual bool roomForClient() = 0;
};

struct ConnectionSettings {
  std::string path = "/chat/ws";
  std::chrono::milliseconds pingInterval{20000};
  std::chrono::milliseconds handshakeTimeout{10000};
  std::chrono::milliseconds closeTimeout{2000};
  size_t queueLimit = 4 << 20;
  size_t maxMessage = 65536;  // the longest message a client may send
};

using Frame = std::shared_ptr<const std::string>;

class Connection {
 public:
  enum class State { TlsHandshake, Upgrade, Open, Closing, Done };

  // The lines about a connection that never finishes its upgrade go to unfinishedLog, which
  // a flood of such connections cannot turn into a flood of lines.
  Connection(int fd, std::string peer, SslPtr ssl, const ConnectionSettings& settings,
             net::Clock::time_point now, LogLimiter& unfinishedLog);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const { return fd_; }
  const std::string& peer() const { return peer_; }
  State state() const { return state_; }
  bool done() const { return state_ == State::Done; }
  bool open() const { return state_ == State::Open; }
  // Still in the TLS handshake or the upgrade, or refused in it: not yet a client. A
  // connection counts as one from the moment its upgrade is accepted until it is done.
  bool unfinished() const { return state_ != State::Done && !upgraded_; }
  bool client() const { return state_ != State::Done && upgraded_; }
  net::Clock::time_point started() const { return started_; }

  bool subscribed = false;

  // The poll events this connection waits for.
  short pollEvents() const;

  // Does whatever the socket allows now: handshake steps, reading and handling frames,
  // writing queued frames.
  void service(ConnectionHandler& handler, net::Clock::time_point now);

  // Pings, and the deadlines of the handshake, the pong and the close.
  void tick(net::Clock::time_point now);
  std::optional<net::Clock::time_point> nextDeadline() const;

  // Queues a text message (only on an open connection; otherwise ignored).
  void sendText(std::string_view json);
  // Queues a text frame shared with other clients, so a broadcast is framed once.
  void sendFrame(const Frame& frame);

  // Sends a close frame and ends the connection once the client has answered it or the close
  // timeout has passed.
  // logText is the connection's last log line once the close is done.
  void startClose(int code, std::string_view reason, net::Clock::time_point now,
                  std::string logText);

  // TLS holds bytes that no poll will announce and that it can read without the socket:
  // decrypted data, or whole records it has yet to take. Part of a record is no such input.
  bool hasPendingInput() const;

  // Ends the connection at once, without a close frame; logs why.
  void drop(const std::string& why);

 private:
  void handshakeStep();
  void readAvailable(ConnectionHandler& handler, net::Clock::time_point now);
  void onUpgradeBytes(ConnectionHandler& handler, std::string_view bytes,
                      net::Clock::time_point now);
  void onFrameBytes(ConnectionHandler& handler, std::string_view bytes, net::Clock::time_point now);
  void writeQueued();
  void enqueue(Frame frame);
  void finish(const std::string& logText);
  void maybeFinishClosing();
  std::string sslFailure(int ret, const char* step);

  int fd_;
  std::string peer_;
  SslPtr ssl_;
  ConnectionSettings settings_;
  State state_ = State::TlsHandshake;
  bool upgraded_ = false;
  net::Clock::time_point started_;
  LogLimiter& unfinishedLog_;

  std::string head_;  // the upgrade request as it arrives
  ClientFrameReader frames_;

  std::deque<Frame> queue_;
  // Frames taken from the queue for one TLS write: small frames are joined, so a burst of
  // broadcasts costs one record and one system call instead of one each. A write that
  // could not finish is retried from here with the same bytes, as TLS requires.
  std::string out_;
  size_t outOffset_ = 0;
  size_t queuedBytes_ = 0;        // in the queue and in out_
  bool sslWantsWrite_ = false;    // the handshake or the last write needs the socket writable
  bool readWantsWrite_ = false;   // the last read needs the socket writable
  bool readNeedsSocket_ = false;  // the last handshake step or read took all TLS could use
  bool sslBroken_ = false;        // a fatal TLS error: no close alert may follow

  net::Clock::time_point handshakeDeadline_;
  net::Clock::time_point nextPing_;
  bool awaitingPong_ = false;
  net::Clock::time_point closeDeadline_;
  // How a close in progress ends once the queue is written: at once; when the client's own
  // close frame arrives; or, after a fault or a refused upgrade, when the client ends the
  // stream (our side half-closed, everything it still sends thrown away), so that closing
  // the socket on unread bytes cannot reset the connection before the client has read ours.
  enum class CloseMode { Now, AwaitCloseFrame, Drain };
  CloseMode closeMode_ = CloseMode::Now;
  bool halfClosed_ = false;
  std::string closeLog_;  // what the log says once the close is done
  uint64_t messagesIn_ = 0;
  uint64_t messagesOut_ = 0;  // text messages queued for the client
};

}  // namespace chat_server
