/*
 * Drives one client's TLS connection from handshake through HTTP upgrade and WebSocket frames to
 * the close. service() does the work a wake-up allows: it reads, lets the handler answer, then
 * writes the queue; tick() enforces the deadline that nextDeadline() reports. state_ moves only
 * forward, from TlsHandshake to Done, and finish() is the one way into Done. Many calls can end
 * the connection on the way, so callers look at state_ again after them.
 */
#include "tools/chat_server/connection.h"

#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "net/sys_error.h"
#include "net/ws/ws_close.h"
#include "net/ws/ws_frame.h"
#include "tools/chat_server/server_frame.h"
#include "tools/chat_server/server_log.h"
#include "tools/chat_server/upgrade.h"

namespace chat_server {
namespace {

std::string seconds(net::Clock::duration d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", std::chrono::duration<double>(d).count());
  return buf;
}

}  // namespace

// The connection takes over fd and closes it in its destructor. One deadline, counted from now,
// covers both the TLS handshake and the upgrade request.
Connection::Connection(int fd, std::string peer, SslPtr ssl, const ConnectionSettings& settings,
                       net::Clock::time_point now, LogLimiter& unfinishedLog)
    : fd_(fd),
      peer_(std::move(peer)),
      ssl_(std::move(ssl)),
      settings_(settings),
      started_(now),
      unfinishedLog_(unfinishedLog),
      frames_(settings.maxMessage),
      handshakeDeadline_(now + settings.handshakeTimeout) {}

// finish() only shuts the socket down; the descriptor stays open until here, so its number cannot
// pass to a new client while this object exists.
Connection::~Connection() { ::close(fd_); }

short Connection::pollEvents() const {
  if (state_ == State::Done) return 0;
  short ev = POLLIN;
  // Writability is asked for only when something waits for it; an idle socket is nearly always
  // writable and would wake the poll at once.
  if (!queue_.empty() || outOffset_ < out_.size() || sslWantsWrite_ || readWantsWrite_)
    ev |= POLLOUT;
  return ev;
}

// Must directly follow the failed SSL call, with the error queue and errno cleared before that
// call, since it reads both. It also sets sslBroken_, which keeps finish() from trying a close
// alert; a clean close by the client leaves the flag as it was.
std::string Connection::sslFailure(int ret, const char* step) {
  const int saved = errno;
  const int err = SSL_get_error(ssl_.get(), ret);
  if (err == SSL_ERROR_ZERO_RETURN) return "disconnected: closed by client";
  sslBroken_ = true;
  if (err == SSL_ERROR_SYSCALL) {
    if (ERR_peek_error() != 0) return std::string(step) + " failed: " + takeSslErrorText();
    if (saved != 0) return std::string(step) + " failed: " + net::errnoText(saved);
    return std::string(step) + " failed: connection ended";
  }
  return std::string(step) + " failed: " + takeSslErrorText();
}

void Connection::service(ConnectionHandler& handler, net::Clock::time_point now) {
  // The steps fall through on purpose: a handshake that completes now goes on to read in the same
  // call, as OpenSSL may already hold the request. Writing follows reading so that answers leave
  // at once, and the closing check comes last because it needs the queue drained.
  if (state_ == State::TlsHandshake) handshakeStep();
  if (state_ == State::Upgrade || state_ == State::Open || state_ == State::Closing)
    readAvailable(handler, now);
  if (state_ != State::TlsHandshake && state_ != State::Done) writeQueued();
  if (state_ == State::Closing) maybeFinishClosing();
}

void Connection::handshakeStep() {
  // SSL_get_error also looks at the thread's error queue, so an entry left by another connection
  // would make a mere wait look like a failure.
  ERR_clear_error();
  errno = 0;
  int r = SSL_accept(ssl_.get());
  if (r == 1) {
    sslWantsWrite_ = false;
    readNeedsSocket_ = false;
    state_ = State::Upgrade;
    return;
  }
  int err = SSL_get_error(ssl_.get(), r);
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
    sslWantsWrite_ = err == SSL_ERROR_WANT_WRITE;
    readNeedsSocket_ = err == SSL_ERROR_WANT_READ;
    return;
  }
  // Set here as well because sslFailure leaves it alone when the client closed cleanly, and no
  // close alert should be tried on an unfinished handshake.
  sslBroken_ = true;
  std::string why = sslFailure(r, "TLS handshake");
  finish(why);
}

void Connection::readAvailable(ConnectionHandler& handler, net::Clock::time_point now) {
  uint8_t buf[16384];
  // A bounded number of reads per wake-up, so one busy client cannot starve the rest; what
  // TLS still holds is taken on the next round (the server polls without waiting then).
  readWantsWrite_ = false;
  readNeedsSocket_ = false;
  // With a 16 KiB buffer, 16 rounds take at most 256 KiB per call.
  for (int round = 0; round < 16 && state_ != State::Done; ++round) {
    ERR_clear_error();
    errno = 0;
    int r = SSL_read(ssl_.get(), buf, sizeof buf);
    if (r <= 0) {
      int err = SSL_get_error(ssl_.get(), r);
      if (err == SSL_ERROR_WANT_READ) {
        readNeedsSocket_ = true;
        return;
      }
      if (err == SSL_ERROR_WANT_WRITE) {
        readWantsWrite_ = true;
        return;
      }
      std::string why = sslFailure(r, "read");
      // Once closing, the end of the stream is expected, so the log keeps the reason the close
      // began rather than the read error.
      if (state_ == State::Closing && !closeLog_.empty()) why = closeLog_;
      finish(why);
      return;
    }
    std::string_view bytes(reinterpret_cast<const char*>(buf), static_cast<size_t>(r));
    // Input is still read and thrown away, because closing a socket with unread data can reset the
    // connection and cost the client the last answer.
    if (state_ == State::Closing && closeMode_ == CloseMode::Drain) continue;
    if (state_ == State::Upgrade) {
      onUpgradeBytes(handler, bytes, now);
    } else {
      onFrameBytes(handler, bytes, now);
    }
  }
}

void Connection::onUpgradeBytes(ConnectionHandler& handler, std::string_view bytes,
                                net::Clock::time_point now) {
  head_.append(bytes);
  auto len = requestHeadLength(head_);
  // Waits for more until the head is complete or has reached the limit without an end, which is
  // answered as too large.
  if (!len && head_.size() < kMaxRequestHead) return;
  UpgradeAnswer a =
      len ? answerUpgrade(std::string_view(head_).substr(0, *len), settings_.path) : headTooLarge();
  // Room is asked for only once the request itself is acceptable, so a bad request gets its own
  // error even when the server is full.
  if (a.accepted && !handler.roomForClient()) a = serverFull();
  enqueue(std::make_shared<const std::string>(a.response));
  if (!a.accepted) {
    // Nothing more is read: the answer goes out and the connection ends.
    state_ = State::Closing;
    closeMode_ = CloseMode::Drain;
    closeDeadline_ = now + settings_.closeTimeout;
    closeLog_ = "refused: " + std::to_string(a.status) + " " + a.reason;
    return;
  }
  logLine(peer_ + " connected");
  // The upgrade answer is already queued, so it precedes any frame sent from now on. The state
  // must be Open before the leftover bytes are handled, or onFrameBytes would ignore their events.
  state_ = State::Open;
  upgraded_ = true;
  nextPing_ = now + settings_.pingInterval;
  std::string rest = head_.substr(*len);
  head_.clear();
  head_.shrink_to_fit();
  // A client may send frames right behind its request.
  if (!rest.empty()) onFrameBytes(handler, rest, now);
}

void Connection::onFrameBytes(ConnectionHandler& handler, std::string_view bytes,
                              net::Clock::time_point now) {
  frames_.feed({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  // The state is tested again for each event, since a handler or a full queue may have ended the
  // connection. Messages that arrive while closing are counted but not handed on. The handler must
  // not destroy the connection from within a callback, as this loop goes on using it.
  while (state_ == State::Open || state_ == State::Closing) {
    auto ev = frames_.next();
    if (!ev) return;
    switch (ev->kind) {
      case ClientEvent::Text:
        ++messagesIn_;
        if (state_ == State::Open) handler.onText(*this, std::move(ev->payload));
        break;
      case ClientEvent::Binary:
        ++messagesIn_;
        if (state_ == State::Open) handler.onBinary(*this);
        break;
      case ClientEvent::Ping:
        if (state_ == State::Open)
          enqueue(std::make_shared<const std::string>(serverFrame(net::ws::kPong, ev->payload)));
        break;
      case ClientEvent::Pong:
        awaitingPong_ = false;
        break;
      case ClientEvent::Close:
        if (state_ == State::Closing) {
          // The answer to our own close frame.
          closeMode_ = CloseMode::Now;
          return;
        }
        // Echo the code, as RFC 6455 section 5.5.1 asks, and end once it is written.
        startClose(ev->code, {}, now,
                   "disconnected: close " + std::to_string(ev->code) +
                       (ev->reason.empty() ? "" : " " + ev->reason) + " from client");
        // Replaces the AwaitCloseFrame that startClose has just set, so this must come after it:
        // the client's close frame is already here.
        closeMode_ = CloseMode::Now;
        return;
      case ClientEvent::Fault:
        startClose(ev->code, ev->reason, now,
                   "closed " + std::to_string(ev->code) + ": " + ev->reason);
        // The frame reader yields nothing after a fault, so the client's close frame could never
        // be seen; its remaining bytes are drained instead. If a close was already under way,
        // startClose did nothing and only the mode changes.
        closeMode_ = CloseMode::Drain;
        return;
    }
  }
}

// May end the connection, so callers that go on to change state must check for Done. queuedBytes_
// counts what TLS has not yet accepted, including bytes already moved to out_. With a limit of
// 100000 and 90000 waiting, a frame of 20000 drops the client.
void Connection::enqueue(Frame frame) {
  if (state_ == State::Done) return;
  // One frame always fits, whatever its size (a batch of the whole history); beyond that the
  // queue is bounded, and a client that lets it fill is dropped.
  if (queuedBytes_ > 0 && queuedBytes_ + frame->size() > settings_.queueLimit) {
    drop("dropped: outgoing queue full (" + std::to_string(queuedBytes_) + " bytes waiting)");
    return;
  }
  queuedBytes_ += frame->size();
  queue_.push_back(std::move(frame));
}

void Connection::sendText(std::string_view json) {
  if (state_ != State::Open) return;
  ++messagesOut_;
  enqueue(std::make_shared<const std::string>(serverFrame(net::ws::kText, json)));
}

// Takes a frame already built, so one broadcast can be shared by many connections; the bytes are
// copied only when writeQueued joins them into out_.
void Connection::sendFrame(const Frame& frame) {
  if (state_ != State::Open) return;
  ++messagesOut_;
  enqueue(frame);
}

void Connection::writeQueued() {
  constexpr size_t kJoinUpTo = 16384;  // one TLS record's worth of plaintext
  sslWantsWrite_ = false;
  while (state_ != State::Done) {
    if (outOffset_ == out_.size()) {
      out_.clear();
      outOffset_ = 0;
      if (queue_.empty()) return;
      // Small frames are joined to save TLS records; the first is taken whatever its size. Frames
      // of 10000, 6000 and 1000 bytes go out as 16000, then 1000, because all three would pass
      // 16384.
      do {
        out_ += *queue_.front();
        queue_.pop_front();
      } while (!queue_.empty() && out_.size() + queue_.front()->size() <= kJoinUpTo);
    }
    const size_t left = out_.size() - outOffset_;
    ERR_clear_error();
    errno = 0;
    // OpenSSL expects a write that had to wait to be repeated with the same data. out_ is refilled
    // only once fully written, so the retry passes the same bytes and length.
    int r = SSL_write(ssl_.get(), out_.data() + outOffset_,
                      static_cast<int>(std::min<size_t>(left, INT_MAX)));
    if (r <= 0) {
      int err = SSL_get_error(ssl_.get(), r);
      if (err == SSL_ERROR_WANT_WRITE) {
        sslWantsWrite_ = true;
        return;
      }
      // No flag is needed: pollEvents asks for input in every live state, and the next service()
      // tries the write again.
      if (err == SSL_ERROR_WANT_READ) return;
      finish(sslFailure(r, "write"));
      return;
    }
    outOffset_ += static_cast<size_t>(r);
    queuedBytes_ -= static_cast<size_t>(r);
  }
}

// True when readAvailable stopped at its round limit with bytes still inside OpenSSL, which poll()
// on the socket cannot see.
bool Connection::hasPendingInput() const {
  // SSL_has_pending counts the start of a record that has not fully arrived too; that waits
  // for the socket like any other input, or the server would spin until the rest came.
  return state_ != State::Done && !readNeedsSocket_ && SSL_has_pending(ssl_.get()) == 1;
}

void Connection::startClose(int code, std::string_view reason, net::Clock::time_point now,
                            std::string logText) {
  // Only the first close counts; later ones change neither its deadline nor its log text.
  if (state_ != State::Open) return;
  enqueue(std::make_shared<const std::string>(
      serverFrame(net::ws::kClose, net::ws::closePayload(code, reason))));
  // A full queue may have dropped the client just now, and a finished connection must not go back
  // to Closing.
  if (state_ == State::Done) return;
  state_ = State::Closing;
  closeMode_ = CloseMode::AwaitCloseFrame;
  closeDeadline_ = now + settings_.closeTimeout;
  closeLog_ = std::move(logText);
}

void Connection::maybeFinishClosing() {
  // Nothing ends before the last queued byte, the close frame or the refusal, has been accepted by
  // TLS. In AwaitCloseFrame mode nothing happens here: the client's answer or the deadline moves
  // things on.
  if (state_ != State::Closing || queuedBytes_ > 0) return;
  if (closeMode_ == CloseMode::Now) {
    finish(closeLog_);
  } else if (closeMode_ == CloseMode::Drain && !halfClosed_) {
    ERR_clear_error();
    // Ends only the sending side: the client sees the end of the stream after the answer, while
    // reading goes on until it closes too or the deadline passes. halfClosed_ makes this happen
    // once and keeps finish() from sending a second alert.
    SSL_shutdown(ssl_.get());
    ERR_clear_error();
    ::shutdown(fd_, SHUT_WR);
    halfClosed_ = true;
  }
}

void Connection::tick(net::Clock::time_point now) {
  switch (state_) {
    case State::TlsHandshake:
    case State::Upgrade:
      if (now >= handshakeDeadline_)
        drop("dropped: no handshake within " + seconds(settings_.handshakeTimeout));
      break;
    case State::Open:
      if (now < nextPing_) break;
      // One timer serves both purposes: with an interval of 30 s, a ping sent at 30 s must be
      // answered by 60 s, when the next would be due.
      if (awaitingPong_) {
        drop("dropped: no pong within " + seconds(settings_.pingInterval));
        break;
      }
      awaitingPong_ = true;
      nextPing_ = now + settings_.pingInterval;
      enqueue(std::make_shared<const std::string>(serverFrame(net::ws::kPing, "tesk")));
      break;
    case State::Closing:
      if (now >= closeDeadline_) finish(closeLog_ + " (client did not answer in time)");
      break;
    case State::Done:
      break;
  }
}

// Gives the moment at which tick() would next act in the current state, so the two switches must
// be kept in agreement.
std::optional<net::Clock::time_point> Connection::nextDeadline() const {
  switch (state_) {
    case State::TlsHandshake:
    case State::Upgrade:
      return handshakeDeadline_;
    case State::Open:
      return nextPing_;
    case State::Closing:
      return closeDeadline_;
    case State::Done:
      break;
  }
  return std::nullopt;
}

void Connection::drop(const std::string& why) {
  if (state_ == State::Done) return;
  // A dropped client gets no close alert: whatever it has not read is cut off.
  sslBroken_ = true;
  finish(why);
}

void Connection::finish(const std::string& logText) {
  // Later calls do nothing, so the first reason is the one logged, and logged once.
  if (state_ == State::Done) return;
  if (!sslBroken_ && !halfClosed_) {
    // One attempt at the close alert; a socket that will not take it loses it.
    ERR_clear_error();
    SSL_shutdown(ssl_.get());
    ERR_clear_error();
  }
  ::shutdown(fd_, SHUT_RDWR);
  state_ = State::Done;
  // Buffers are released now, since the object may outlive the connection for a while; the zeroed
  // counts keep pollEvents and the queue checks consistent.
  queue_.clear();
  out_.clear();
  out_.shrink_to_fit();
  outOffset_ = 0;
  queuedBytes_ = 0;
  const auto now = net::Clock::now();
  std::string line = peer_ + " " + logText + " (" + seconds(now - started_) + ", " +
                     std::to_string(messagesIn_) + " messages in, " + std::to_string(messagesOut_) +
                     " out)";
  // A client that never completed the upgrade is logged through the LogLimiter given at
  // construction instead of directly.
  if (upgraded_) {
    logLine(line);
  } else {
    unfinishedLog_.line(line, now);
  }
}

}  // namespace chat_server
