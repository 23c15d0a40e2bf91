/*
 * A blocking WebSocket client over TLS that can send well-formed frames as well as arbitrary
 * bytes. Connecting comes first, then the HTTP upgrade, then frames. Reads go through fill, which
 * appends decrypted bytes to buf_, and each reader removes only its own part from the front, so
 * frame bytes that arrive together with the upgrade answer are kept for readFrame. Calls that may
 * write to the socket through TLS hold SIGPIPE back while they run.
 */
#include "tests/support/test_client/ws_test_client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "net/ws/ws_frame.h"

namespace ws_test {
namespace {

// Keeps SIGPIPE from ending the test process while the TLS layer writes to a peer that may
// have closed the connection: the signal is blocked on this thread for the call, and one that
// the call raised is taken back before the mask is restored. (Ignoring it for the process
// would hand SIG_IGN on to the programs that the tests start.)
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was already pending is not ours, so the destructor must leave it pending.
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~PipeSignalHeld() {
    sigset_t pending;
    sigpending(&pending);
    if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
      timespec now{};
      // The zero timeout makes this a poll that takes the signal without waiting. It must come
      // before the mask is restored, or the signal would be delivered at that moment.
      sigtimedwait(&pipe_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool wasPending_ = false;
};

// Reports the oldest queued error and empties the queue, so that leftovers are not blamed on a
// later call.
std::string sslText() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  const char* r = e ? ERR_reason_error_string(e) : nullptr;
  return r ? r : "TLS error";
}

}  // namespace

Client::~Client() {
  PipeSignalHeld held;
  // The TLS session is released while its socket is still open. SSL_set_fd does not hand over the
  // descriptor, which is why it is closed separately.
  ssl_.reset();
  ctx_.reset();
  ::close(fd_);
}

base::Result<std::unique_ptr<Client>> Client::connect(const std::string& host, uint16_t port,
                                                      const std::string& caFile,
                                                      std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0)
    return base::Error("cannot resolve " + host);
  int fd = -1;
  // Tries the resolved addresses in turn until one connects; localhost, for example, may give both
  // an IPv6 and an IPv4 address.
  for (addrinfo* ai = res; ai && fd < 0; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(res);
  if (fd < 0) return base::Error("connect: " + std::string(std::strerror(errno)));
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 µs. The limits are set after the TCP connect, so they cover the
  // handshake and later traffic but not the connect itself, and a timeout of zero means no limit.
  tv.tv_sec = timeout.count() / 1000;
  tv.tv_usec = (timeout.count() % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  // Sends small frames at once instead of holding them back to be joined with later ones.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  net::SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_load_verify_locations(ctx.get(), caFile.c_str(), nullptr) != 1) {
    ::close(fd);
    return base::Error("cannot load " + caFile);
  }
  net::SslPtr sslOwned(SSL_new(ctx.get()));
  SSL* ssl = sslOwned.get();
  // From here the client owns the descriptor, so the error return below closes it through the
  // destructor. The plain ssl pointer stays valid because the move transfers ownership, not the
  // object.
  std::unique_ptr<Client> c(new Client(fd, std::move(ctx), std::move(sslOwned)));
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, "localhost");
  // The certificate is checked against "localhost" whatever host was dialled, so a connection by
  // IP address works with the same certificate.
  SSL_set1_host(ssl, "localhost");
  PipeSignalHeld held;
  if (SSL_connect(ssl) != 1) return base::Error("TLS handshake: " + sslText());
  return c;
}

base::Status Client::writeRaw(std::string_view bytes) {
  PipeSignalHeld held;
  size_t off = 0;
  // Empty input skips the loop and succeeds without calling SSL_write, whose behaviour for zero
  // bytes is undefined.
  while (off < bytes.size()) {
    int n = SSL_write(ssl_.get(), bytes.data() + off, static_cast<int>(bytes.size() - off));
    if (n <= 0) return base::Error("write: " + sslText());
    off += static_cast<size_t>(n);
  }
  return {};
}

// Leaves the server with an incomplete TLS record. The server would take whatever is written next
// as the rest of that record, so this is useful only as the last thing sent.
base::Status Client::writeHalfRecord(std::string_view plaintext) {
  // The record is made into a memory BIO in place of the socket, which then takes half of it.
  BIO* socketBio = SSL_get_rbio(ssl_.get());
  // Replacing the write BIO releases the session's reference to the old one. This extra reference
  // keeps the socket BIO alive and is handed back when it is reinstalled below.
  BIO_up_ref(socketBio);
  SSL_set0_wbio(ssl_.get(), BIO_new(BIO_s_mem()));
  PipeSignalHeld held;
  const int n = SSL_write(ssl_.get(), plaintext.data(), static_cast<int>(plaintext.size()));
  char* record = nullptr;
  const long size = BIO_get_mem_data(SSL_get_wbio(ssl_.get()), &record);
  // Must be copied before the socket BIO returns, since that frees the memory BIO that record
  // points into.
  const std::string half(record, static_cast<size_t>(size) / 2);
  SSL_set0_wbio(ssl_.get(), socketBio);
  if (n <= 0 || size <= 0) return base::Error("write: " + sslText());
  // Goes straight to the socket, past the TLS layer, which would otherwise encrypt these bytes
  // again.
  if (::send(fd_, half.data(), half.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(half.size()))
    return base::Error("write: " + std::string(std::strerror(errno)));
  return {};
}

// Here n is the total that buf_ should hold, not the number of bytes to add. More may be read than
// asked for, and the surplus waits for the next reader.
base::Status Client::fill(size_t n) {
  PipeSignalHeld held;  // a read may write too (an alert, an answer to the server)
  while (buf_.size() < n) {
    char tmp[16384];
    int r = SSL_read(ssl_.get(), tmp, sizeof tmp);
    if (r <= 0) {
      int err = SSL_get_error(ssl_.get(), r);
      // The server's close alert is the one end reported as Eof, so tests can tell it from a
      // dropped connection.
      if (err == SSL_ERROR_ZERO_RETURN) return base::Error(base::ErrorKind::Eof, "EOF");
      if (err == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK))
        return base::Error(base::ErrorKind::Timeout, "read timeout");
      std::string text = sslText();
      if (err == SSL_ERROR_SYSCALL) text = errno ? std::strerror(errno) : "EOF";
      return base::Error(base::ErrorKind::UnexpectedEof, "read: " + text);
    }
    buf_.append(tmp, static_cast<size_t>(r));
  }
  return {};
}

base::Result<std::string> Client::rawUpgrade(std::string_view request) {
  if (auto st = writeRaw(request); !st) return st.error();
  while (true) {
    auto end = buf_.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = buf_.substr(0, end + 4);
      // What follows the empty line stays in buf_, since the server may send its first frames
      // right behind the answer.
      buf_.erase(0, end + 4);
      return head;
    }
    // Asking for one byte more than is there makes each pass wait for new data.
    if (auto st = fill(buf_.size() + 1); !st) return st.error();
  }
}

// The Host header names a fixed port, whatever port the client connected to. The key is a constant
// too, so the accept value does not change between runs.
std::string upgradeRequest(std::string_view path) {
  return "GET " + std::string(path) +
         " HTTP/1.1\r\nHost: localhost:8443\r\nUser-Agent: ws-test\r\n"
         "Connection: Upgrade\r\nSec-WebSocket-Key: " +
         std::string(kTestKey) + "\r\nSec-WebSocket-Version: 13\r\nUpgrade: websocket\r\n\r\n";
}

base::Result<std::string> Client::upgrade(std::string_view path) {
  return rawUpgrade(upgradeRequest(path));
}

// Uses a fixed masking key, so equal arguments give equal bytes. With masked false, the key is
// left out and the payload stays plain, which a server must refuse.
std::string clientFrame(uint8_t opcode, std::string_view payload, bool fin, bool masked,
                        uint8_t rsv) {
  const net::ws::MaskKey key{0x12, 0x34, 0x56, 0x78};
  std::array<uint8_t, net::ws::kMaxHeaderSize> header{};
  size_t n = net::ws::encodeFrameHeader(fin, false, opcode, payload.size(), masked ? &key : nullptr,
                                        header);
  // The reserved bits are added after encoding. The mask keeps a careless value from touching FIN
  // or the opcode: 0x40 sets RSV1, while 0x8F changes nothing.
  header[0] |= rsv & 0x70;
  std::string frame(reinterpret_cast<const char*>(header.data()), n);
  std::string body(payload);
  if (masked) net::ws::applyMask({reinterpret_cast<uint8_t*>(body.data()), body.size()}, key);
  return frame + body;
}

base::Status Client::sendFrame(uint8_t opcode, std::string_view payload, bool fin, bool masked,
                               uint8_t rsv) {
  return writeRaw(clientFrame(opcode, payload, fin, masked, rsv));
}

// Reads in three stages, because the first two bytes tell the header's size and the header tells
// the payload's. The frame is removed from buf_ only when complete, so a failed read leaves its
// beginning in place.
base::Result<Frame> Client::readFrame() {
  if (auto st = fill(2); !st) return st.error();
  auto start =
      net::ws::parseFrameStart(static_cast<uint8_t>(buf_[0]), static_cast<uint8_t>(buf_[1]));
  size_t headerSize = 2 + net::ws::extraHeaderSize(start);
  if (auto st = fill(headerSize); !st) return st.error();
  // Taken after the fill, which may move the buffer, and not used beyond the next one.
  const auto* p = reinterpret_cast<const uint8_t*>(buf_.data());
  // For a 200-byte unmasked frame the header is 4 bytes, so 2 remain for the length. A short
  // masked frame has a 6-byte header and 0 remain.
  size_t extLen = headerSize - 2 - (start.masked ? 4 : 0);
  uint64_t length = net::ws::payloadLength(start, {p + 2, extLen});
  if (auto st = fill(headerSize + length); !st) return st.error();
  Frame f;
  f.opcode = start.opcode;
  f.fin = start.fin;
  f.masked = start.masked;
  // A masked payload is returned as received, without being unmasked.
  f.payload = buf_.substr(headerSize, length);
  buf_.erase(0, headerSize + length);
  return f;
}

// Joins fragments until one has FIN set. Control frames may arrive between fragments and are
// handled without disturbing the text collected so far. Data opcodes are not compared, so a binary
// message is returned as well.
base::Result<std::string> Client::readText() {
  std::string message;
  while (true) {
    auto f = readFrame();
    if (!f) return f.takeError();
    if (f->opcode == net::ws::kPing) {
      // A pong has to carry the payload of the ping it answers.
      if (auto st = sendFrame(net::ws::kPong, f->payload); !st) return st.error();
      continue;
    }
    if (f->opcode == net::ws::kPong) continue;
    // Text collected from an unfinished message is dropped here.
    if (f->opcode == net::ws::kClose) return base::Error("close frame");
    message += f->payload;
    if (f->fin) return message;
  }
}

void Client::closeTls() {
  PipeSignalHeld held;
  // Called once, this sends the close alert without waiting for the server's. The socket stays
  // open until the destructor runs.
  SSL_shutdown(ssl_.get());
}

}  // namespace ws_test
