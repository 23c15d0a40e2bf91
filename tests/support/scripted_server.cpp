/*
 * Runs a TLS WebSocket server on loopback inside the test process: one thread accepts, and each
 * connection gets a thread that owns its socket and TLS state. Ciphertext from the socket goes
 * into a memory BIO, comes out of SSL_read as plaintext, and is split into the upgrade request and
 * then frames. Output runs the other way, from script steps through SSL_write and a second memory
 * BIO into a buffer flushed as the socket allows. Test threads see what is recorded under the
 * state's mutex or kept in atomics, and rouse the connection thread through a pipe. No step plays
 * before the answer has been sent.
 */
#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "net/openssl_ptr.h"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// How much ciphertext may wait unsent before the script stops producing more.
constexpr size_t kOutHighWater = 1 << 20;
// Generated chunks are joined into TLS writes of about this size.
constexpr size_t kBatch = 256 * 1024;

// SHA-1 over the client's key and the WebSocket protocol's fixed GUID, in base64. The 20 digest
// bytes become 28 characters; EVP_EncodeBlock also writes a NUL that n does not count, which the
// 64-byte buffer has room for.
std::string acceptFor(const std::string& key) {
  std::string in = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n));
}

// The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
// 0x7F would be where char is signed.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The value of the first request header called name (any case), trimmed.
std::string headerValue(const std::string& request, const std::string& name) {
  // The search starts at the end of the request line, so that line is not taken for a header.
  size_t pos = request.find("\r\n");
  while (pos != std::string::npos) {
    size_t start = pos + 2;
    size_t end = request.find("\r\n", start);
    // An empty line ends the headers, so nothing behind it is searched.
    if (end == std::string::npos || end == start) break;
    std::string line = request.substr(start, end - start);
    size_t colon = line.find(':');
    if (colon != std::string::npos && lower(line.substr(0, colon)) == lower(name)) {
      std::string v = line.substr(colon + 1);
      size_t b = v.find_first_not_of(" \t");
      size_t e = v.find_last_not_of(" \t");
      return b == std::string::npos ? "" : v.substr(b, e - b + 1);
    }
    // end stands on the CRLF that closes this line; the next round skips those two bytes to reach
    // the following header.
    pos = end;
  }
  return "";
}

// Takes the oldest entry of this thread's OpenSSL error queue and drops the rest, so that a later
// failure is not reported with the text of this one.
std::string opensslError() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "unknown TLS failure";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

// Signatures with SHA-2 for the ECDSA and RSA certificates of the test PKI.
constexpr const char* kSigalgs =
    "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512:rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:"
    "rsa_pss_rsae_sha512:RSA+SHA256:RSA+SHA384:RSA+SHA512";
constexpr const char* kTls13Suites =
    "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256";

}  // namespace

bool setEveryGroup(SSL_CTX* ctx) {
  // Every named curve of OpenSSL 3.0, or the NIST ones where the others are missing (a build
  // without X25519 and X448).
  return SSL_CTX_set1_groups_list(ctx, "X25519:P-256:X448:P-521:P-384") == 1 ||
         SSL_CTX_set1_groups_list(ctx, "P-256:P-384:P-521") == 1;
}

net::SslCtxPtr makeServerContext(const ServerTls& tls) {
  const KeyCert& kc = testPki().get(tls.cert);
  net::SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) throw std::runtime_error("SSL_CTX_new: " + opensslError());
  SSL_CTX* c = ctx.get();
  // The system's TLS configuration (OPENSSL_CONF, or the machine's file) has been applied to
  // the new context; every parameter a test relies on is set again here, so that what the
  // server offers is the test's alone. The security level comes first: the key is checked
  // against it, and "@SECLEVEL=" in the suites overrides it.
  SSL_CTX_set_security_level(c, 1);
  // Options can come from OpenSSL's defaults as well as from the configuration, so all that are
  // set are removed before the two wanted ones go in.
  SSL_CTX_clear_options(c, SSL_CTX_get_options(c));
  SSL_CTX_set_options(c, SSL_OP_NO_COMPRESSION | SSL_OP_ENABLE_MIDDLEBOX_COMPAT);
  SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
  // A bound of 0 is set too, not skipped: it replaces a limit from the configuration with the
  // lowest or highest version OpenSSL supports.
  if (SSL_CTX_set_min_proto_version(c, tls.minVersion) != 1 ||
      SSL_CTX_set_max_proto_version(c, tls.maxVersion) != 1) {
    throw std::runtime_error("server TLS versions: " + opensslError());
  }
  const std::string suites = tls.cipherList.empty() ? "DEFAULT" : tls.cipherList;
  if (SSL_CTX_set_cipher_list(c, suites.c_str()) != 1) {
    throw std::runtime_error("server TLS suites \"" + suites + "\": " + opensslError());
  }
  // The cipher list above does not reach the TLS 1.3 suites; OpenSSL keeps them in a list of their
  // own.
  if (SSL_CTX_set_ciphersuites(c, kTls13Suites) != 1 ||
      SSL_CTX_set1_sigalgs_list(c, kSigalgs) != 1 || !setEveryGroup(c)) {
    throw std::runtime_error("server TLS 1.3 suites, signature algorithms or groups: " +
                             opensslError());
  }
  // When the first group list is refused and the second accepted, the refusal is still in the
  // error queue. It is cleared here so that a certificate failure below is reported with its own
  // text.
  ERR_clear_error();
  net::BioPtr cb(BIO_new_mem_buf(kc.certPem.data(), static_cast<int>(kc.certPem.size())));
  net::X509Ptr cert(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
  net::BioPtr kb(BIO_new_mem_buf(kc.keyPem.data(), static_cast<int>(kc.keyPem.size())));
  net::EvpPkeyPtr key(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
  // The context takes its own references to the certificate and the key, so the local pointers can
  // release theirs on return.
  if (!cert || !key || SSL_CTX_use_certificate(c, cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(c, key.get()) != 1) {
    throw std::runtime_error("server certificate: " + opensslError());
  }
  // Parameters for the DHE suites, should the list name them.
  SSL_CTX_set_dh_auto(c, 1);
  // No session tickets: fewer bytes that tests do not ask for.
  SSL_CTX_set_num_tickets(c, 0);
  return ctx;
}

// All of one connection. The constructor runs on the accept thread; from then on the connection
// thread alone touches the socket, the TLS objects and the plain fields, while other threads go
// through mu, the atomics and wake().
struct ServerConnection::State {
  State(int socket, SSL_CTX* ctx, Session s) : fd(socket), session(std::move(s)) {
    int p[2];
    // Non-blocking at both ends: a wake() on a full pipe must not stall a test thread, and the
    // loop in run() that empties the pipe ends when read finds nothing more.
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2");
    wakeR = p[0];
    wakeW = p[1];
    if (session.receiveBuffer > 0) {
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &session.receiveBuffer, sizeof session.receiveBuffer);
    }
    // Without this, a small write could be held back until the client acknowledges an earlier one,
    // which would distort the timing of a script.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!session.answer.silentTcp) {
      // With silentTcp, ssl and both BIOs stay null: incoming bytes are counted and dropped, no
      // request is ever seen, and so no step is played.
      ssl.reset(SSL_new(ctx));
      rbio = BIO_new(BIO_s_mem());
      wbio = BIO_new(BIO_s_mem());
      // An empty memory BIO means "no data yet", not EOF.
      BIO_set_mem_eof_return(rbio, -1);
      // ssl now owns both BIOs. rbio and wbio are only borrowed, are valid as long as ssl is, and
      // must not be freed on their own.
      SSL_set_bio(ssl.get(), rbio, wbio);
      SSL_set_accept_state(ssl.get());
    }
    for (auto& step : session.script) pending.push_back(std::move(step));
    stepsGiven = pending.size();
    session.script.clear();
    // Started last, in the constructor's body, so that every member, also those declared after
    // thread, is initialised before run() reads it.
    thread = std::thread([this] { run(); });
  }

  // stop is set before the wake so that the roused thread sees it, and the join comes before the
  // TLS object and descriptors go, because the thread uses them until it ends. fd is already -1
  // after a Reset step.
  ~State() {
    stop = true;
    wake();
    thread.join();
    ssl.reset();
    if (fd >= 0) ::close(fd);
    ::close(wakeR);
    ::close(wakeW);
  }

  // Only the arrival of a byte counts, not its value. A failed write to a full pipe can be
  // ignored, since the bytes already in it end the poll just as well.
  void wake() {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeW, &c, 1);
  }

  // --- recorded state, shared with the test thread (guarded by mu) ---
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::string request;
  std::vector<RecordedFrame> frames;  // the first session.keepFrames of them
  size_t frameTotal = 0;
  bool closeAlertSeen = false;
  bool eofSeen = false;
  bool clientEnded = false;
  std::string firstError;
  std::deque<Step> pending;
  // The script is played out when stepsDone equals stepsGiven. An empty pending would not show
  // that, because the step being played has already left the queue.
  size_t stepsGiven = 0;
  size_t stepsDone = 0;

  // --- the connection thread's own state ---
  int fd;
  Session session;
  net::SslPtr ssl;
  BIO* rbio = nullptr;
  BIO* wbio = nullptr;
  int wakeR = -1, wakeW = -1;
  std::atomic<bool> stop{false};
  // May be set before the request has arrived; run() looks at both conditions.
  std::atomic<bool> answerReleased{false};
  std::atomic<size_t> received{0};  // bytes read from the socket
  // While reading is stopped: what waits in the socket unread, as the thread last saw it.
  std::atomic<size_t> unread{0};
  // What the client has not taken yet: the output not handed to the socket, and what the
  // socket holds that the client's side has not acknowledged; as the thread last saw it.
  std::atomic<size_t> untaken{1};
  std::thread thread;

  std::string out;  // ciphertext not yet sent
  // Bytes of out before this offset have been handed to the socket. Advancing it spares moving the
  // rest of the buffer after each partial send.
  size_t outOff = 0;
  std::string in;   // plaintext from the client not yet parsed
  size_t kept = 0;  // frames recorded so far, at most session.keepFrames
  bool handshakeDone = false;
  bool requestDone = false;
  bool answered = false;
  bool reading = true;
  bool readClosed = false;  // EOF or error on the read side
  bool finAfterFlush = false;
  // The step being played, kept between calls of advance() while it has to wait. genIndex and
  // waitUntil hold how far it has come, and stepDone() resets all three.
  std::optional<Step> current;
  size_t genIndex = 0;
  std::optional<Clock::time_point> waitUntil;
  uint64_t progress = 0;  // counts steps played, batches made and buffers drained

  size_t outPending() const { return out.size() - outOff; }

  // Keeps the first cause, since later errors tend to follow from it, and counts as the client's
  // end so that those waiting for that end do not sit out their timeout. It locks mu, so callers
  // must not hold it.
  void fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu);
    if (firstError.empty()) firstError = what;
    clientEnded = true;
    cv.notify_all();
  }

  // TLS output lands only in the memory BIO, so this has to follow each OpenSSL call that may
  // produce some, or the client would never get it.
  void drainWbio() {
    if (!wbio) return;
    char buf[65536];
    while (BIO_ctrl_pending(wbio) > 0) {
      int n = BIO_read(wbio, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }

  // The memory BIO grows as needed, so a full socket does not hold SSL_write up; limiting the
  // output is left to the callers. Each call is capped at 1 GiB because the length is an int.
  void tlsWrite(const std::string& data) {
    if (!ssl || data.empty()) return;
    size_t done = 0;
    while (done < data.size()) {
      int n = SSL_write(ssl.get(), data.data() + done,
                        static_cast<int>(std::min<size_t>(data.size() - done, 1 << 30)));
      if (n <= 0) {
        fail("server SSL_write: " + opensslError());
        return;
      }
      done += static_cast<size_t>(n);
    }
    drainWbio();
  }

  void sendAnswer() {
    const HandshakeAnswer& a = session.answer;
    std::string text;
    if (a.raw) {
      text = *a.raw;
    } else {
      text = "HTTP/1.1 " + std::to_string(a.status) + " " + a.reason + "\r\n";
      for (const auto& [name, value] : a.headers) {
        // request is read without mu here: only this thread writes it, and other threads merely
        // read it.
        text += name + ": " +
                (value == kAccept ? acceptFor(headerValue(request, "Sec-WebSocket-Key")) : value) +
                "\r\n";
      }
      // The bytes in behind go out in the same write as the headers, so the client can find its
      // first frames in the read that completes the answer.
      text += "\r\n" + a.behind;
    }
    tlsWrite(text);
    answered = true;
  }

  // Takes whole frames off the front of in and leaves a partial one for the next call. Frames are
  // gathered in a local list first, so that mu is held only while they are moved over.
  void parseFrames() {
    size_t pos = 0;
    size_t parsed = 0;
    std::vector<RecordedFrame> got;
    for (;;) {
      if (in.size() - pos < 2) break;
      const auto b0 = static_cast<uint8_t>(in[pos]);
      const auto b1 = static_cast<uint8_t>(in[pos + 1]);
      const uint8_t len7 = b1 & 0x7F;
      const bool masked = (b1 & 0x80) != 0;
      // A masked frame with 300 payload bytes has 126 in the seven-bit field, so its header is 2 +
      // 2 + 4 = 8 bytes. The length bytes 01 2C then give 1 * 256 + 44 = 300, and the frame takes
      // 308 bytes.
      size_t hdr = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + (masked ? 4 : 0);
      if (in.size() - pos < hdr) break;
      uint64_t len = len7;
      if (len7 >= 126) {
        len = 0;
        size_t bytes = len7 == 126 ? 2 : 8;
        for (size_t i = 0; i < bytes; ++i) len = (len << 8) | static_cast<uint8_t>(in[pos + 2 + i]);
      }
      // Compared by subtraction because a declared 64-bit length could make pos + hdr + len wrap
      // around. The check for a whole header above keeps the left side from going below zero.
      if (in.size() - pos - hdr < len) break;
      ++parsed;
      if (kept + got.size() >= session.keepFrames) {
        pos += hdr + static_cast<size_t>(len);
        continue;  // counted, not kept
      }
      RecordedFrame f;
      f.fin = b0 & 0x80;
      f.rsv1 = b0 & 0x40;
      f.rsv2 = b0 & 0x20;
      f.rsv3 = b0 & 0x10;
      f.opcode = b0 & 0x0F;
      f.masked = masked;
      f.length7 = len7;
      f.header = in.substr(pos, hdr);
      // The masking key is the last four bytes of the header, whichever length form comes before
      // it.
      if (masked)
        std::copy_n(reinterpret_cast<const uint8_t*>(in.data() + pos + hdr - 4), 4, f.mask.begin());
      f.payload = in.substr(pos + hdr, static_cast<size_t>(len));
      if (masked) {
        for (size_t i = 0; i < f.payload.size(); ++i)
          f.payload[i] ^= static_cast<char>(f.mask[i % 4]);
      }
      got.push_back(std::move(f));
      pos += hdr + static_cast<size_t>(len);
    }
    // Erased once after the loop, so that many small frames in one read do not each move the
    // remaining bytes.
    in.erase(0, pos);
    if (parsed > 0) {
      kept += got.size();
      std::lock_guard<std::mutex> lock(mu);
      for (auto& f : got) frames.push_back(std::move(f));
      frameTotal += parsed;
      cv.notify_all();
    }
  }

  // Nothing is parsed until the request's empty line is in. Bytes behind it stay in the buffer and
  // are taken as frames in the same call, even when the answer is silent or held.
  void processInput() {
    if (!requestDone) {
      size_t end = in.find("\r\n\r\n");
      if (end == std::string::npos) return;
      {
        std::lock_guard<std::mutex> lock(mu);
        request = in.substr(0, end + 4);
        cv.notify_all();
      }
      in.erase(0, end + 4);
      requestDone = true;
      if (!session.answer.silent && !session.answer.held) sendAnswer();
    }
    parseFrames();
  }

  // Moves TLS on with whatever rbio holds. Once the handshake completes it goes straight on to
  // reading, because the client's request may have arrived together with its last handshake
  // message.
  void pumpTls() {
    if (!handshakeDone) {
      int r = SSL_do_handshake(ssl.get());
      // Drained before the result is looked at: a handshake that still wants input has usually
      // just written the server's messages, and a failed one may have written an alert.
      drainWbio();
      if (r != 1) {
        int e = SSL_get_error(ssl.get(), r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
          fail("server TLS handshake: " + opensslError());
          reading = false;
          readClosed = true;
        }
        return;
      }
      handshakeDone = true;
    }
    char buf[65536];
    bool closeAlert = false;
    for (;;) {
      int n = SSL_read(ssl.get(), buf, sizeof buf);
      if (n > 0) {
        in.append(buf, static_cast<size_t>(n));
        continue;
      }
      int e = SSL_get_error(ssl.get(), n);
      if (e == SSL_ERROR_WANT_READ) break;
      readClosed = true;
      if (e == SSL_ERROR_ZERO_RETURN) {
        closeAlert = true;
      } else {
        fail("server SSL_read: " + opensslError());
      }
      break;
    }
    // Reading can produce output as well, such as handshake messages during a renegotiation.
    drainWbio();
    processInput();
    // The client's end is seen once every frame it sent before it is recorded.
    if (closeAlert) {
      std::lock_guard<std::mutex> lock(mu);
      closeAlertSeen = true;
      clientEnded = true;
      cv.notify_all();
    }
  }

  void readSocket() {
    char buf[65536];
    bool eof = false;
    // At most eight reads of 64 KiB, 512 KiB in all, so that a flooding client cannot keep the
    // script and the output from their turn. What is left makes the next poll return at once.
    for (int round = 0; round < 8; ++round) {
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        received += static_cast<size_t>(n);
        if (ssl) BIO_write(rbio, buf, static_cast<int>(n));
        continue;
      }
      if (n == 0) {
        eof = true;
        break;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        // Bytes read before the error are still decrypted and parsed, so frames that came ahead of
        // a reset are recorded before the failure is announced.
        readClosed = true;
        if (ssl) pumpTls();
        fail(std::string("server recv: ") + strerror(errno));
        return;
      }
      break;
    }
    // What arrived before the EOF (a close alert, say) is taken first.
    if (ssl) pumpTls();
    if (eof) {
      readClosed = true;
      std::lock_guard<std::mutex> lock(mu);
      eofSeen = true;
      clientEnded = true;
      cv.notify_all();
    }
  }

  void flushOut() {
    while (outPending() > 0 && fd >= 0) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; a SIGPIPE would
      // end the whole test process.
      ssize_t n = ::send(fd, out.data() + outOff, outPending(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        outOff += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Drop what has gone out, so that a client which never quite catches up cannot make
        // the buffer grow without end; only once it outweighs what is left to move, so that
        // a large write is not moved again and again.
        if (outOff >= kOutHighWater && outOff >= outPending()) {
          // With 3 MiB sent and 2 MiB left, the 2 MiB are moved to the front; with 3 MiB sent and
          // 5 MiB left, nothing moves yet.
          out.erase(0, outOff);
          outOff = 0;
        }
        return;
      }
      // The output is dropped after a failed send, so outPending() is 0 and run() does not keep
      // polling for a socket that can take no more.
      fail(std::string("server send: ") + strerror(errno));
      out.clear();
      outOff = 0;
      return;
    }
    // Counts as progress so that run() calls advance() again: a step waiting for an empty buffer,
    // such as Fin, can now go.
    if (!out.empty()) ++progress;
    out.clear();
    // A burst of large frames does not keep its buffer for the rest of the session: tests
    // that measure the client's memory share this process with the server.
    if (out.capacity() > kOutHighWater) std::string().swap(out);
    outOff = 0;
    if (finAfterFlush && fd >= 0) {
      ::shutdown(fd, SHUT_WR);
      finAfterFlush = false;
    }
  }

  // Clears the step's state so the next one starts afresh. It locks mu, so the cases in advance()
  // must have let go of it, which their own blocks see to.
  void stepDone() {
    ++progress;
    current.reset();
    genIndex = 0;
    waitUntil.reset();
    std::lock_guard<std::mutex> lock(mu);
    ++stepsDone;
    cv.notify_all();
  }

  // Plays steps until one has to wait (for the network, a pause, or the client).
  void advance() {
    // A Reset step sets fd to -1 and ends this loop for good, so steps given behind it stay
    // unplayed.
    while (answered && fd >= 0) {
      if (!current) {
        std::lock_guard<std::mutex> lock(mu);
        if (pending.empty()) return;
        current = std::move(pending.front());
        pending.pop_front();
      }
      Step& s = *current;
      switch (s.kind) {
        case Step::Kind::Send:
          if (outPending() > kOutHighWater) return;
          tlsWrite(s.bytes);
          break;
        case Step::Kind::Generate: {
          // Stops when more than 1 MiB of ciphertext waits, which from an empty buffer is after
          // about four full batches. genIndex keeps the place, and a later call goes on once
          // flushing has made room. The generator runs on this thread.
          while (genIndex < s.count && outPending() <= kOutHighWater) {
            std::string batch;
            while (genIndex < s.count && batch.size() < kBatch) batch += s.generate(genIndex++);
            tlsWrite(batch);
            ++progress;
          }
          if (genIndex < s.count) return;
          break;
        }
        case Step::Kind::CloseAlert:
          // Sends the alert without waiting for the client's own, which pumpTls() picks up if it
          // comes.
          SSL_shutdown(ssl.get());
          drainWbio();
          break;
        case Step::Kind::Renegotiate: {
          // The handshake step sends the HelloRequest and then waits for the client's hello,
          // which the reads take in as it comes.
          int r = SSL_renegotiate(ssl.get()) == 1 ? SSL_do_handshake(ssl.get()) : 0;
          if (r != 1 && SSL_get_error(ssl.get(), r) != SSL_ERROR_WANT_READ) {
            fail("server renegotiation: " + opensslError());
          }
          drainWbio();
          break;
        }
        case Step::Kind::Fin:
          // Waits until the socket has taken all earlier output; the kernel then sends the FIN
          // behind those bytes.
          if (outPending() > 0) return;
          ::shutdown(fd, SHUT_WR);
          break;
        case Step::Kind::CutRecord: {
          if (outPending() > 0) return;
          size_t before = out.size();
          tlsWrite(s.bytes);
          // The default seven bytes make a TLS 1.3 record of 5 + 7 + 1 + 16 = 29 bytes, of which
          // 14 are kept. Bytes beyond the 16 KiB limit of one record would become several, and the
          // cut would fall at half of their total.
          size_t recordSize = out.size() - before;
          out.resize(before + recordSize / 2);
          // The half record is still in out, so the FIN is left to flushOut(), which sends it once
          // the last byte is gone.
          finAfterFlush = true;
          break;
        }
        case Step::Kind::Reset: {
          if (outPending() > 0) return;
          // Lingering for zero seconds makes close send an RST and discard what the kernel has not
          // delivered, so earlier output may be lost with the connection.
          linger lg{1, 0};
          setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
          ::close(fd);
          // Keeps the other methods and the destructor off a descriptor number that the process
          // may since have reused.
          fd = -1;
          break;
        }
        case Step::Kind::Wait:
          // Set on the first visit only, so that being woken during the pause does not lengthen
          // it.
          if (!waitUntil) waitUntil = Clock::now() + s.wait;
          if (Clock::now() < *waitUntil) return;
          break;
        case Step::Kind::WaitFrames: {
          std::lock_guard<std::mutex> lock(mu);
          // Counts from the start of the connection, not of the step: with three frames already
          // in, a wait for three passes at once.
          if (frameTotal < s.count) return;
          break;
        }
        case Step::Kind::WaitClientEnd: {
          std::lock_guard<std::mutex> lock(mu);
          if (!clientEnded) return;
          break;
        }
        case Step::Kind::StopReading:
          reading = false;
          break;
        case Step::Kind::ResumeReading:
          reading = true;
          // The figure is refreshed only while reading is stopped, so an old one would otherwise
          // satisfy the next waitUnread() too early.
          unread = 0;
          break;
      }
      stepDone();
    }
  }

  // Each turn sends a released answer, plays and flushes until nothing moves, sleeps in poll,
  // handles the socket, and then refreshes the figures the waiting tests look at.
  void run() {
    while (!stop) {
      // Also covers a release that came before the request: processInput() leaves held answers
      // alone, and the turn after the request is read sends it.
      if (requestDone && !answered && session.answer.held && answerReleased) sendAnswer();
      // Playing a step can fill the output and draining it can free the next step.
      for (;;) {
        uint64_t mark = progress;
        advance();
        if (outPending() > 0) flushOut();
        if (progress == mark) break;
      }
      pollfd fds[2] = {{fd, 0, 0}, {wakeR, POLLIN, 0}};
      if (fd >= 0 && reading && !readClosed) fds[0].events |= POLLIN;
      if (fd >= 0 && outPending() > 0) fds[0].events |= POLLOUT;
      // poll reports hangups and errors even when no event is asked for. A negative descriptor
      // makes it skip the entry; otherwise a dead connection nobody reads would keep this loop
      // spinning.
      if (fds[0].events == 0) fds[0].fd = -1;
      int timeout = -1;
      if (current && current->kind == Step::Kind::Wait && waitUntil) {
        // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and a busy loop
        // until the time is reached. The floor of 0 is needed because a negative timeout means no
        // limit.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*waitUntil - Clock::now());
        timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
      }
      int rc = ::poll(fds, 2, timeout);
      if (rc < 0) continue;
      if (fds[1].revents & POLLIN) {
        char buf[64];
        while (::read(wakeR, buf, sizeof buf) > 0) {
        }
      }
      // A hangup or error leads to a read as well, since recv is what tells an EOF from a failure.
      if (fds[0].fd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && reading &&
          !readClosed) {
        readSocket();
      }
      if (fds[0].fd >= 0 && (fds[0].revents & POLLOUT)) flushOut();
      int waiting = 0, queued = 0;
      if (fd >= 0 && !reading && ::ioctl(fd, FIONREAD, &waiting) == 0) {
        unread = static_cast<size_t>(waiting);
      }
      // On Linux, SIOCOUTQ gives the bytes in the send queue that the peer has not acknowledged.
      // Together with out, that is all the client's side does not hold yet.
      if (fd >= 0 && ::ioctl(fd, SIOCOUTQ, &queued) == 0) {
        untaken = outPending() + static_cast<size_t>(queued);
      }
      {
        // unread and untaken change outside mu. Taking the lock before notifying keeps the signal
        // from falling between a waiter's check and its sleep.
        std::lock_guard<std::mutex> lock(mu);
        cv.notify_all();
      }
    }
  }
};

ServerConnection::ServerConnection(std::shared_ptr<State> state) : state_(std::move(state)) {}
// acceptLoop() moves the only reference to the State in, so this ends in ~State, which stops and
// joins the thread.
ServerConnection::~ServerConnection() = default;

std::string ServerConnection::request() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->request;
}

bool ServerConnection::waitRequest(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return !state_->request.empty(); });
}

// Returns a copy, so a test can look through the frames while the thread goes on recording.
std::vector<RecordedFrame> ServerConnection::frames() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->frames;
}

size_t ServerConnection::frameCount() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->frameTotal;
}

// Text "he" without FIN, a ping, then a continuation "llo" with FIN give one message "hello" of
// opcode 1. The first frame decides the opcode and the compression, and a message whose FIN has
// not come is left out.
std::vector<RecordedMessage> ServerConnection::messages() const {
  std::vector<RecordedMessage> out;
  std::optional<RecordedMessage> cur;
  for (const auto& f : frames()) {
    if (f.opcode >= 8) continue;
    if (!cur) {
      cur = RecordedMessage{f.opcode, f.rsv1, {}, true};
    }
    cur->data += f.payload;
    if (f.fin) {
      // Inflated only when complete, since the compressed data runs on across the fragments. If
      // that fails, data keeps the compressed bytes.
      if (cur->compressed) {
        auto inflated = inflateMessage(cur->data);
        cur->inflated = inflated.has_value();
        if (inflated) cur->data = *inflated;
      }
      out.push_back(std::move(*cur));
      cur.reset();
    }
  }
  return out;
}

bool ServerConnection::waitFrames(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->frameTotal >= n; });
}

bool ServerConnection::waitClientEnd(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->clientEnded; });
}

bool ServerConnection::gotCloseAlert() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->closeAlertSeen;
}

bool ServerConnection::sawEof() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->eofSeen;
}

size_t ServerConnection::receivedBytes() const { return state_->received; }

// An acknowledgement from the client does not wake the connection thread, so this wakes it about
// every 10 ms to measure again. untaken starts at 1, which keeps the wait from passing before the
// first measurement.
bool ServerConnection::waitTaken(std::chrono::milliseconds timeout) const {
  const auto until = Clock::now() + timeout;
  std::unique_lock<std::mutex> lock(state_->mu);
  while (state_->untaken != 0 || state_->stepsDone != state_->stepsGiven) {
    if (Clock::now() >= until) return false;
    state_->wake();
    state_->cv.wait_for(lock, std::chrono::milliseconds(10), [&] {
      return state_->untaken == 0 && state_->stepsDone == state_->stepsGiven;
    });
  }
  return true;
}

bool ServerConnection::waitUnread(std::chrono::milliseconds timeout) const {
  const auto until = Clock::now() + timeout;
  std::unique_lock<std::mutex> lock(state_->mu);
  while (state_->unread == 0) {
    if (Clock::now() >= until) return false;
    // The thread looks again each time it wakes.
    state_->wake();
    // While reading is stopped, poll does not watch for input, so arriving bytes rouse nobody; the
    // short wait bounds the time until the next look.
    state_->cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return state_->unread > 0; });
  }
  return true;
}

std::string ServerConnection::error() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->firstError;
}

void ServerConnection::releaseAnswer() {
  state_->answerReleased = true;
  state_->wake();
}

// The queue and stepsGiven change under one lock, so a waitScriptDone() called after this cannot
// pass on the old count. The wake is needed because the thread may be in a poll without a timeout.
void ServerConnection::send(std::vector<Step> steps) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    for (auto& s : steps) state_->pending.push_back(std::move(s));
    state_->stepsGiven += steps.size();
  }
  state_->wake();
}

bool ServerConnection::waitScriptDone(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(state_->mu);
  return state_->cv.wait_for(lock, timeout,
                             [&] { return state_->stepsDone == state_->stepsGiven; });
}

struct ScriptedServer::Impl {
  int listenFd = -1;
  int wakeR = -1, wakeW = -1;
  net::SslCtxPtr ctx;
  std::thread acceptThread;
  std::atomic<bool> stop{false};

  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<Session> sessions;
  // Held by pointer so that references given out by connection() stay valid when the vector grows.
  // Entries are removed only when the server is destroyed.
  std::vector<std::unique_ptr<ServerConnection>> conns;

  void acceptLoop() {
    while (!stop) {
      pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeR, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // Only the destructor writes to this pipe, so a byte in it means the end and need not be
      // read.
      if (fds[1].revents & POLLIN) break;
      int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(mu);
      // With two sessions, connections 0 and 1 get sessions 0 and 1, and connection 2 gets min(2,
      // 1) = 1. The session is copied, so its script can be played again.
      Session s =
          sessions.empty() ? Session{} : sessions[std::min(conns.size(), sessions.size() - 1)];
      auto state = std::make_shared<ServerConnection::State>(fd, ctx.get(), std::move(s));
      // Plain new because the constructor is private: the friendship with ScriptedServer covers
      // this nested struct but not std::make_unique.
      conns.push_back(std::unique_ptr<ServerConnection>(new ServerConnection(std::move(state))));
      cv.notify_all();
    }
  }
};

ScriptedServer::ScriptedServer(Session first, Cert cert)
    : ScriptedServer(std::move(first), ServerTls{.cert = cert}) {}

ScriptedServer::ScriptedServer(Session first, const ServerTls& tls)
    : impl_(std::make_unique<Impl>()) {
  // Made first, so that settings OpenSSL refuses throw before there is a descriptor or a thread.
  impl_->ctx = makeServerContext(tls);
  impl_->sessions.push_back(std::move(first));
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  impl_->wakeR = p[0];
  impl_->wakeW = p[1];
  impl_->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(impl_->listenFd, 64) != 0) {
    throw std::runtime_error("scripted server: cannot listen");
  }
  socklen_t len = sizeof a;
  // The address was bound with port 0, so the kernel chose a free port, and this is how it is
  // learned.
  getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

// The accept thread is joined before conns is cleared, because it adds to that list; after the
// join no lock is needed. The listening socket and the pipe are closed last, when nobody polls
// them.
ScriptedServer::~ScriptedServer() {
  impl_->stop = true;
  char c = 1;
  [[maybe_unused]] ssize_t n = ::write(impl_->wakeW, &c, 1);
  impl_->acceptThread.join();
  impl_->conns.clear();  // stops and joins every connection's thread
  ::close(impl_->listenFd);
  ::close(impl_->wakeR);
  ::close(impl_->wakeW);
}

// Sessions are chosen at the moment of accepting, so one added after its connection was accepted
// does not change what that connection plays.
void ScriptedServer::addSession(Session s) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->sessions.push_back(std::move(s));
}

ServerConnection& ScriptedServer::connection(size_t i, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  if (!impl_->cv.wait_for(lock, timeout, [&] { return impl_->conns.size() > i; })) {
    throw std::runtime_error("scripted server: connection " + std::to_string(i) + " was not made");
  }
  return *impl_->conns[i];
}

size_t ScriptedServer::acceptedCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->conns.size();
}

}  // namespace testsupport
