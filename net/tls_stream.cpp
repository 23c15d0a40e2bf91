#include "net/tls_stream.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <thread>

#include "net/sys_error.h"
#include "net/tls_policy.h"

namespace net {

namespace {

// The most ciphertext one read of the socket takes. A fast stream keeps the socket full, so
// each read takes all of this: at 32 KiB the reader spent a tenth or more of its time on the
// reads themselves (the system call, the acknowledgement it sends, waking the sender), at
// 256 KiB an eighth as many reads carry the same bytes. Larger saved nothing more.
constexpr size_t kNetReadSize = 256 * 1024;
// Plaintext joined before encryption when a run of writes is announced: four full records.
constexpr size_t kCoalesceLimit = 64 * 1024;

bool isIpLiteral(const std::string& host) {
  in_addr a4;
  in6_addr a6;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// The reason of the first error on OpenSSL's queue, which is then cleared.
std::string takeOpensslReason() {
  unsigned long e = ERR_peek_error();
  std::string reason;
  if (e != 0) {
    const char* r = ERR_reason_error_string(e);
    reason = r ? r : "error " + std::to_string(ERR_GET_REASON(e));
  }
  ERR_clear_error();
  return reason;
}

// Refuses a CA certificate as the server's own certificate, as browsers do: one that may
// issue certificates is no end-entity certificate, whatever names it carries.
int verifyPeer(int ok, X509_STORE_CTX* store) {
  if (ok != 1 || X509_STORE_CTX_get_error_depth(store) != 0) return ok;
  X509* leaf = X509_STORE_CTX_get_current_cert(store);
  if (leaf && (X509_get_extension_flags(leaf) & EXFLAG_CA) != 0) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_INVALID_NON_CA);
    return 0;
  }
  return ok;
}

}  // namespace

// The input side of the SSL object: reads hand over the received bytes straight from the
// stream's buffer. An empty buffer asks OpenSSL to retry later, as "more to come"; the end
// of the stream is decided by the stream, which knows whether the socket has ended.
struct InputBio {
  static int read(BIO* bio, char* out, size_t size, size_t* got) {
    auto* in = static_cast<TlsStream::Input*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const size_t n = std::min(size, in->end - in->begin);
    *got = n;
    if (n == 0) {
      BIO_set_retry_read(bio);
      return 0;
    }
    std::memcpy(out, in->bytes.data() + in->begin, n);
    in->begin += n;
    return 1;
  }

  static long control(BIO* bio, int cmd, long, void*) {
    auto* in = static_cast<TlsStream::Input*>(BIO_get_data(bio));
    switch (cmd) {
      case BIO_CTRL_PENDING:
        return static_cast<long>(in->end - in->begin);
      case BIO_CTRL_FLUSH:
        return 1;
      default:
        return 0;
    }
  }

  static int create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  }

  // Made once and kept for the process's life, as OpenSSL's own methods are.
  static const BIO_METHOD* method() {
    static BIO_METHOD* const m = [] {
      BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tls input");
      BIO_meth_set_read_ex(made, read);
      BIO_meth_set_ctrl(made, control);
      BIO_meth_set_create(made, create);
      return made;
    }();
    return m;
  }
};

void TlsStream::RecordTracker::feed(std::span<const uint8_t> bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (bodyLeft > 0) {
      size_t n = std::min(bodyLeft, bytes.size() - i);
      bodyLeft -= n;
      i += n;
      continue;
    }
    header[headerGot++] = bytes[i++];
    if (headerGot == 5) {
      bodyLeft = (size_t{header[3]} << 8) | header[4];
      headerGot = 0;
    }
  }
}

base::Result<std::unique_ptr<TlsStream>> TlsStream::connect(std::unique_ptr<TcpSocket> socket,
                                                            const std::string& serverName,
                                                            std::span<const uint8_t> early) {
  ERR_clear_error();
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return base::Error("tls: cannot create context: " + takeOpensslReason());
  // The system's trusted roots (SSL_CERT_FILE / SSL_CERT_DIR override them).
  SSL_CTX_set_default_verify_paths(ctx.get());
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, verifyPeer);
  // The system's configuration has been applied to the new context: the client keeps it
  // and only raises it to its floor (net/tls_policy.h).
  auto policy = clientTlsPolicy(configuredTls(ctx.get()));
  if (!policy) {
    ERR_clear_error();
    return policy.takeError();
  }
  std::string suites;
  for (const std::string& name : policy->tls12Suites) suites += (suites.empty() ? "" : ":") + name;
  if (SSL_CTX_set_min_proto_version(ctx.get(), policy->minVersion) != 1 ||
      (!suites.empty() && SSL_CTX_set_cipher_list(ctx.get(), suites.c_str()) != 1)) {
    return base::Error("tls: cannot set the protocol versions and suites: " + takeOpensslReason());
  }
  SSL_CTX_set_security_level(ctx.get(), policy->securityLevel);
  SslPtr ssl(SSL_new(ctx.get()));
  if (!ssl) {
    return base::Error("tls: cannot create session: " + takeOpensslReason());
  }
  // An empty name, or one OpenSSL did not take, would leave the certificate's names
  // unchecked: any trusted certificate would then pass, so the attempt fails instead.
  bool named = !serverName.empty() && serverName.find('\0') == std::string::npos;
  // Only the certificate's DNS and IP entries name it, as browsers have it: a certificate
  // whose only name is its subject's CN names no host.
  SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  if (named && isIpLiteral(serverName)) {
    // Name indication carries host names only; an address is checked against the
    // certificate's IP entries.
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), serverName.c_str()) == 1;
  } else if (named) {
    named = SSL_set_tlsext_host_name(ssl.get(), serverName.c_str()) == 1 &&
            SSL_set1_host(ssl.get(), serverName.c_str()) == 1;
  }
  if (!named) {
    ERR_clear_error();
    return base::Error("tls: no server name to check the certificate against");
  }
  std::unique_ptr<TlsStream> tls(new TlsStream(std::move(socket), std::move(ctx), std::move(ssl)));
  if (!early.empty()) {
    std::lock_guard<std::mutex> lock(tls->sslMu_);
    tls->feedLocked(early);
  }
  if (auto st = tls->handshake(); !st) return st.error();
  return tls;
}

void releaseThreadTlsState() { OPENSSL_thread_stop(); }

TlsStream::TlsStream(std::unique_ptr<TcpSocket> socket, SslCtxPtr ctx, SslPtr ssl)
    : socket_(std::move(socket)), ctx_(std::move(ctx)), ssl_(std::move(ssl)) {
  input_.bytes.resize(kNetReadSize);
  rbio_ = BIO_new(InputBio::method());
  BIO_set_data(rbio_, &input_);
  wbio_ = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl_.get(), rbio_, wbio_);
  SSL_set_connect_state(ssl_.get());
}

TlsStream::~TlsStream() = default;

std::span<uint8_t> TlsStream::inputRoomLocked(size_t atLeast) {
  // OpenSSL asks for more only once it has taken every byte, so the buffer starts over.
  if (input_.begin == input_.end) input_.begin = input_.end = 0;
  if (input_.bytes.size() - input_.end < atLeast) {
    input_.bytes.resize(input_.end + std::max(atLeast, kNetReadSize));
  }
  return {input_.bytes.data() + input_.end, input_.bytes.size() - input_.end};
}

void TlsStream::commitInputLocked(std::span<const uint8_t> arrived) {
  tracker_.feed(arrived);
  input_.end += arrived.size();
}

void TlsStream::feedLocked(std::span<const uint8_t> bytes) {
  std::span<uint8_t> room = inputRoomLocked(bytes.size());
  std::memcpy(room.data(), bytes.data(), bytes.size());
  commitInputLocked(room.first(bytes.size()));
}

base::Result<size_t> TlsStream::receive() {
  std::span<uint8_t> room;
  {
    std::lock_guard<std::mutex> lock(sslMu_);
    room = inputRoomLocked(1);
  }
  auto n = socket_->readSome(room);
  if (!n) return n;
  std::lock_guard<std::mutex> lock(sslMu_);
  commitInputLocked(room.first(*n));
  return n;
}

bool TlsStream::takeOutputLocked() {
  char* data = nullptr;
  long n = BIO_get_mem_data(wbio_, &data);
  if (n <= 0) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  pending_.insert(pending_.end(), bytes, bytes + n);
  // Empties the memory BIO; its buffer is kept for the next records.
  (void)BIO_reset(wbio_);
  return true;
}

base::Status TlsStream::lockOut(std::unique_lock<TimedMutex>& out, const Deadline& deadline) {
  if (!deadline) {
    out.lock();
    return {};
  }
  if (out.try_lock_until(*deadline)) return {};
  return writeTimeout();
}

base::Error TlsStream::writeTimeout() const {
  return base::Error(base::ErrorKind::Timeout, "write tcp " + socket_->localAddress() + "->" +
                                                   socket_->remoteAddress() + ": i/o timeout");
}

base::Status TlsStream::encryptHeld(std::unique_lock<TimedMutex>& out, const Deadline& deadline) {
  size_t done = 0;
  while (done < plain_.size()) {
    {
      std::lock_guard<std::mutex> lock(sslMu_);
      ERR_clear_error();
      int chunk = static_cast<int>(std::min<size_t>(plain_.size() - done, INT_MAX));
      int n = SSL_write(ssl_.get(), plain_.data() + done, chunk);
      int err = n > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), n);
      takeOutputLocked();
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (err != SSL_ERROR_WANT_READ || readEnded_) {
        plain_.clear();
        return err == SSL_ERROR_WANT_READ ? endOfStream() : tlsError("write", err);
      }
    }
    // A renegotiation is under way (a TLS 1.2 server asked for one): the reading thread takes
    // the server's part of it, and the write goes on once it is done. Meanwhile the records of
    // the handshake go out, and the write side is let go, so that the reader sends its own
    // without waiting for this write; the plaintext stays as it is (the connection lets one
    // data write at a time through).
    if (auto st = sendPendingHeld(deadline, false); !st) {
      plain_.clear();
      return st;
    }
    out.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (deadline && Clock::now() >= *deadline) {
      if (auto st = lockOut(out, deadlineIn(kControlDeadline)); st) plain_.clear();
      return writeTimeout();
    }
    if (auto st = lockOut(out, deadline); !st) return st;
  }
  plain_.clear();
  return {};
}

// Hands every pending record to the socket, in order. Records that the reading thread adds
// meanwhile go out in the same turn.
base::Status TlsStream::sendPendingHeld(const Deadline& deadline, bool more) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(sslMu_);
      sending_.clear();
      sending_.swap(pending_);
    }
    if (sending_.empty()) return {};
    if (writeError_) return *writeError_;
    auto st = socket_->writeAll(sending_, deadline, more);
    if (!st) {
      writeError_ = st.error();
      return st;
    }
  }
}

base::Status TlsStream::flushPending(const Deadline& deadline) {
  std::unique_lock<TimedMutex> out(outMu_, std::defer_lock);
  if (auto st = lockOut(out, deadline); !st) return st;
  return sendPendingHeld(deadline, false);
}

base::Error TlsStream::endOfStream() const {
  if (tracker_.atBoundary()) return base::Error(base::ErrorKind::Eof, "EOF");
  return base::Error(base::ErrorKind::UnexpectedEof, "unexpected EOF");
}

base::Error TlsStream::tlsError(const char* op, int sslError) const {
  std::string reason = takeOpensslReason();
  if (sslError == SSL_ERROR_SYSCALL && reason.empty()) reason = "unexpected failure";
  if (reason.empty()) reason = "error " + std::to_string(sslError);
  return base::Error(std::string("tls: ") + op + ": " + reason);
}

base::Status TlsStream::handshake() {
  for (;;) {
    int rc, err;
    {
      std::lock_guard<std::mutex> lock(sslMu_);
      ERR_clear_error();
      rc = SSL_do_handshake(ssl_.get());
      err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), rc);
      takeOutputLocked();
      if (rc != 1 && err != SSL_ERROR_WANT_READ) {
        // A close alert before the handshake is done is the server hanging up, like EOF.
        if (err == SSL_ERROR_ZERO_RETURN) {
          ERR_clear_error();
          return base::Error("tls: handshake: server closed the connection");
        }
        long verify = SSL_get_verify_result(ssl_.get());
        if (verify != X509_V_OK) {
          ERR_clear_error();
          return base::Error(std::string("tls: failed to verify certificate: ") +
                             X509_verify_cert_error_string(verify));
        }
        return tlsError("handshake", err);
      }
    }
    // Our alert or our next flight goes out before we wait for the server.
    if (auto st = flushPending(socket_->deadline()); !st) return st;
    if (rc == 1) return {};
    auto n = receive();
    if (!n) {
      if (n.error().kind == base::ErrorKind::Eof) {
        return base::Error("tls: handshake: server closed the connection");
      }
      return n.takeError();
    }
  }
}

base::Result<size_t> TlsStream::readSome(std::span<uint8_t> buf) {
  if (buf.empty()) return size_t{0};
  const int want = static_cast<int>(std::min<size_t>(buf.size(), INT_MAX));
  for (;;) {
    int n;
    bool madeOutput;
    {
      std::lock_guard<std::mutex> lock(sslMu_);
      ERR_clear_error();
      n = SSL_read(ssl_.get(), buf.data(), want);
      int err = n > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), n);
      // Reading can make records of its own: the hello that answers a TLS 1.2 server's
      // renegotiation (OpenSSL answers a TLS 1.3 key update with the next write instead).
      madeOutput = takeOutputLocked();
      if (n <= 0 && (err != SSL_ERROR_WANT_READ || netEof_)) {
        // Reading ends here: a write waiting for the reader to finish a renegotiation fails.
        readEnded_ = true;
        if (err == SSL_ERROR_ZERO_RETURN) return base::Error(base::ErrorKind::Eof, "EOF");
        if (err != SSL_ERROR_WANT_READ) return tlsError("read", err);
        return endOfStream();
      }
    }
    // A data write that the peer does not take holds the write side: the reader waits for it
    // no longer than for a control frame. Records left behind go out with that write, or the
    // next one, and a failure shows there.
    if (madeOutput) (void)flushPending(deadlineIn(kControlDeadline));
    if (n > 0) return static_cast<size_t>(n);
    auto got = receive();
    if (!got) {
      std::lock_guard<std::mutex> lock(sslMu_);
      if (got.error().kind != base::ErrorKind::Eof) {
        readEnded_ = true;
        return got.takeError();
      }
      netEof_ = true;
      continue;  // OpenSSL has taken every byte; the tracker tells how the stream ended
    }
  }
}

base::Status TlsStream::writeAll(std::span<const uint8_t> data) {
  return writeAll(data, socket_->deadline());
}

base::Status TlsStream::writeAll(std::span<const uint8_t> data, const Deadline& deadline,
                                 bool more) {
  std::unique_lock<TimedMutex> out(outMu_, std::defer_lock);
  if (auto st = lockOut(out, deadline); !st) return st;
  if (writeError_) return *writeError_;
  plain_.insert(plain_.end(), data.begin(), data.end());
  // When more follows at once, small writes are joined into full-sized records and fewer
  // socket writes; the write that ends a run sends everything.
  if (more && plain_.size() < kCoalesceLimit) return {};
  if (auto st = encryptHeld(out, deadline); !st) return st;
  return sendPendingHeld(deadline, more);
}

base::Status TlsStream::close(const Deadline& deadline) {
  std::unique_lock<TimedMutex> out(outMu_, std::defer_lock);
  base::Status st = lockOut(out, deadline);
  if (st) {
    st = encryptHeld(out, deadline);
    std::lock_guard<std::mutex> lock(sslMu_);
    ERR_clear_error();
    SSL_shutdown(ssl_.get());
    ERR_clear_error();
    takeOutputLocked();
  }
  if (st) st = sendPendingHeld(deadline, false);
  socket_->shutdownBoth();
  return st;
}

}  // namespace net
