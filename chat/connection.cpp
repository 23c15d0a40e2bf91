#include "chat/connection.h"

#include <chrono>

#include "net/ws/ws_frame.h"

namespace chat {

namespace {
constexpr auto kCloseDeadline = std::chrono::seconds(5);
constexpr auto kReadEndPoll = std::chrono::milliseconds(10);
}  // namespace

Conn::Conn(std::unique_ptr<net::TlsStream> tls) : tls_(std::move(tls)), readBuf_(*tls_) {}

Conn::~Conn() {
  closing_.store(true);
  // Under the lock: a read that saw closing_ set ends under it, so once the count reads zero
  // here that read has let go of the lock and the condition.
  std::unique_lock<std::mutex> lock(readMu_);
  if (readsInProgress_.load() == 0) return;
  // A read blocked on the socket wakes with an error once the connection is shut down.
  tls_->socket().shutdownBoth();
  // A read that ended before it could see closing_ set did not notify: the wait goes in short
  // steps so that it finds such a read all the same.
  const auto until = std::chrono::steady_clock::now() + kCloseDeadline;
  while (readsInProgress_.load() != 0 && std::chrono::steady_clock::now() < until) {
    readDone_.wait_for(lock, kReadEndPoll);
  }
}

Conn::ReadInProgress::ReadInProgress(Conn& conn) : conn_(conn) {
  conn_.readsInProgress_.fetch_add(1);
}

Conn::ReadInProgress::~ReadInProgress() {
  if (!conn_.closing_.load()) {
    // Nothing waits: the count is the last thing the read touches here.
    conn_.readsInProgress_.fetch_sub(1);
    return;
  }
  // Notified under the lock: once it is released the destructor may free the condition.
  std::lock_guard<std::mutex> lock(conn_.readMu_);
  conn_.readsInProgress_.fetch_sub(1);
  conn_.readDone_.notify_all();
}

net::ws::MessageReader& Conn::messageReader() {
  if (!reader_) reader_ = std::make_unique<net::ws::MessageReader>(readBuf_, *this, compression_);
  return *reader_;
}

std::optional<base::Error> Conn::writeFailure() const {
  std::lock_guard<std::mutex> lock(failMu_);
  return failure_;
}

void Conn::setFailure(const base::Error& e) {
  std::lock_guard<std::mutex> lock(failMu_);
  if (!failure_) failure_ = e;
}

namespace {

int64_t steadyNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// Marks a data write in progress for as long as it lives.
class DataWrite {
 public:
  explicit DataWrite(std::atomic<int64_t>& since) : since_(since) { since_.store(steadyNow()); }
  ~DataWrite() { since_.store(0); }
  DataWrite(const DataWrite&) = delete;
  DataWrite& operator=(const DataWrite&) = delete;

 private:
  std::atomic<int64_t>& since_;
};

}  // namespace

bool Conn::dataWriteHeldFor(std::chrono::milliseconds held) const {
  int64_t since = dataWriteSince_.load();
  if (since == 0) return false;
  auto elapsed = std::chrono::steady_clock::duration(steadyNow() - since);
  return elapsed >= held;
}

void Conn::abandon() {
  abandoned_.store(true);
  tls_->socket().shutdownBoth();
}

base::Status Conn::writeMessage(uint8_t opcode, std::span<const uint8_t> payload) {
  if (auto f = writeFailure()) return *f;
  DataWrite inProgress(dataWriteSince_);
  std::span<const uint8_t> data = payload;
  const bool compressed = compression_;
  if (compressed) {
    auto c = deflater_.compress(payload);
    if (!c) return c.error();
    data = *c;
  }
  size_t offset = 0;
  bool first = true;
  do {
    const size_t n = std::min(net::ws::kMaxFramePayload, data.size() - offset);
    const bool fin = offset + n == data.size();
    std::lock_guard<net::TimedMutex> lock(writeMu_);
    // A close frame from the reader may have gone out between two of our frames.
    if (auto f = writeFailure()) return *f;
    auto key = masks_.next();
    if (!key) return key.error();
    auto frame = net::ws::layOutFrame(writeBuf_, fin, compressed && first,
                                      first ? opcode : uint8_t{net::ws::kContinuation},
                                      data.subspan(offset, n), *key);
    // The frames of one message follow each other at once; the last one pushes them out.
    if (auto st = tls_->writeAll(frame, net::Deadline{}, !fin); !st) {
      setFailure(st.error());
      return st;
    }
    offset += n;
    first = false;
  } while (offset < data.size());
  return {};
}

base::Status Conn::sendControl(uint8_t opcode, std::span<const uint8_t> payload) {
  const net::Deadline deadline = net::deadlineIn(net::kControlDeadline);
  if (payload.size() > net::ws::kMaxControlFramePayload)
    return base::Error("websocket: invalid control frame");
  std::unique_lock<net::TimedMutex> lock(writeMu_, std::defer_lock);
  if (!lock.try_lock_until(*deadline)) {
    return base::Error(base::ErrorKind::WriteBusy, "websocket: write timeout");
  }
  if (auto f = writeFailure()) return *f;
  auto key = masks_.next();
  if (!key) return key.error();
  auto frame = net::ws::layOutFrame(writeBuf_, true, false, opcode, payload, *key);
  if (auto st = tls_->writeAll(frame, deadline); !st) {
    setFailure(st.error());
    return st;
  }
  if (opcode == net::ws::kClose) {
    setFailure(base::Error(base::ErrorKind::CloseSent, "websocket: close sent"));
  }
  return {};
}

void Conn::close() { (void)tls_->close(net::deadlineIn(kCloseDeadline)); }

}  // namespace chat
