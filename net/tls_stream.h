#pragma once

// The TLS client stream over one TCP connection, shared by two threads: the reader thread
// reads (and writes control frames), the UI thread writes data frames. OpenSSL runs over
// BIOs that only hold bytes (the received ones in the stream's own buffer, the ones to send
// in a memory BIO) and this class does the socket I/O itself, so the lock that guards the SSL
// object is held only while OpenSSL computes, never while the socket is waited on: a read
// blocked on a silent server never stalls a write, and the reverse.

#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "net/deadline.h"
#include "net/openssl_ptr.h"
#include "net/stream.h"
#include "net/tcp.h"
#include "net/timed_mutex.h"

namespace net {

// Frees what the TLS library keeps for the calling thread (its error queue). A thread that
// used a TlsStream and that nobody joins calls it as its last step: the library would
// otherwise free it only while the thread is being torn down, and a process that exits at
// that moment leaves it neither held nor freed.
void releaseThreadTlsState();

class TlsStream final : public Stream {
 public:
  // Runs the client handshake over socket, bounded by the socket's deadline. The server
  // name is sent for name indication (unless it is an IP address) and the certificate must
  // chain to the system's trusted roots, carry the name among its DNS or IP entries (its
  // subject's CN counts for nothing) and be no CA certificate. Versions, suites, groups and
  // the security level are the system configuration's, raised to the floor of
  // net/tls_policy.h (TLS 1.2 or later; no static RSA, anonymous or unencrypted suite;
  // security level 2 or more); a configuration that leaves nothing above the floor fails
  // before a byte is sent. early holds bytes already read from the socket that belong to
  // the TLS stream (what a proxy sent behind its answer).
  static base::Result<std::unique_ptr<TlsStream>> connect(std::unique_ptr<TcpSocket> socket,
                                                          const std::string& serverName,
                                                          std::span<const uint8_t> early = {});
  ~TlsStream() override;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // The end of the stream: a close alert, or EOF between two records, is kind Eof ("EOF");
  // EOF inside a record is kind UnexpectedEof ("unexpected EOF"); a failure of the TCP
  // connection keeps the socket's text. Only one thread reads at a time. Records that
  // reading makes (the hello that answers a renegotiation) are sent within kControlDeadline.
  base::Result<size_t> readSome(std::span<uint8_t> buf) override;

  // Writes data as TLS records in one socket write, bounded by the socket's deadline or,
  // for the second form, by deadline. `more` says that another write follows at once: the
  // data may then wait (up to 64 KiB) to share records and a socket write with what
  // follows; a write without it sends everything before returning. After a failed write
  // every later write fails the same way: part of a record may have gone out, so the
  // stream is broken.
  base::Status writeAll(std::span<const uint8_t> data) override;
  base::Status writeAll(std::span<const uint8_t> data, const Deadline& deadline, bool more = false);

  // Sends the close alert within deadline, then ends the TCP connection. A thread blocked
  // in readSome wakes with an error.
  base::Status close(const Deadline& deadline);

  TcpSocket& socket() { return *socket_; }

 private:
  TlsStream(std::unique_ptr<TcpSocket> socket, SslCtxPtr ctx, SslPtr ssl);

  // Tracks TLS record boundaries in the bytes received, so that EOF can be told apart as
  // between records or inside one.
  struct RecordTracker {
    uint8_t header[5] = {};
    size_t headerGot = 0;
    size_t bodyLeft = 0;
    void feed(std::span<const uint8_t> bytes);
    bool atBoundary() const { return headerGot == 0 && bodyLeft == 0; }
  };

  // The received bytes that OpenSSL has yet to take, [begin, end) of the reading thread's
  // buffer. OpenSSL reads them from here through a BIO of our own, without a copy in between.
  struct Input {
    std::vector<uint8_t> bytes;
    size_t begin = 0;
    size_t end = 0;
  };
  friend struct InputBio;

  base::Status handshake();
  // Reads what the socket has into the input; only the reading thread calls it, and the
  // socket is waited on without the lock.
  base::Result<size_t> receive();
  // Room for at least atLeast more bytes behind the input, and the bytes put there.
  std::span<uint8_t> inputRoomLocked(size_t atLeast);
  void commitInputLocked(std::span<const uint8_t> arrived);
  void feedLocked(std::span<const uint8_t> bytes);
  // Moves the records OpenSSL made into pending_; false when it made none.
  bool takeOutputLocked();
  // The write side: outMu_ is taken by lockOut, and the *Held functions need it held.
  base::Status lockOut(std::unique_lock<TimedMutex>& out, const Deadline& deadline);
  // Encrypts the plaintext held; while a renegotiation keeps it from writing, it lets the
  // write side go between tries (out is held again when it returns, unless it failed).
  base::Status encryptHeld(std::unique_lock<TimedMutex>& out, const Deadline& deadline);
  base::Status sendPendingHeld(const Deadline& deadline, bool more);
  base::Status flushPending(const Deadline& deadline);
  base::Error endOfStream() const;
  base::Error writeTimeout() const;
  base::Error tlsError(const char* op, int sslError) const;

  std::unique_ptr<TcpSocket> socket_;
  SslCtxPtr ctx_;

  // Guards the SSL object, its BIOs, the input's bounds, the record tracker and pending_;
  // held only while OpenSSL runs.
  std::mutex sslMu_;
  SslPtr ssl_;
  BIO* rbio_ = nullptr;
  BIO* wbio_ = nullptr;
  Input input_;
  RecordTracker tracker_;
  bool netEof_ = false;
  bool readEnded_ = false;        // the reading thread has had its last read
  std::vector<uint8_t> pending_;  // ciphertext made but not yet handed to the socket

  // Serialises writes: plaintext joining, encryption order and socket writes; held while
  // writing to the socket.
  TimedMutex outMu_;
  std::vector<uint8_t> plain_;    // guarded by outMu_: plaintext of a run not yet encrypted
  std::vector<uint8_t> sending_;  // guarded by outMu_
  std::optional<base::Error> writeError_;  // guarded by outMu_
};

}  // namespace net
