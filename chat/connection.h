#pragma once

// The connection object behind chat/conn.h: the TLS stream, the 4096-byte read buffer, the
// one 4110-byte write buffer under the write lock, and the remembered write failure.
//
// Two threads use it: the UI thread sends data messages (writeMessage), the reader thread
// reads (through the read buffer) and sends control frames (sendControl). Every frame takes
// the write lock, so frames never mix their bytes; a data frame waits for the lock as long as
// it takes, a control frame at most 1 second.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "base/result.h"
#include "net/read_buffer.h"
#include "net/timed_mutex.h"
#include "net/tls_stream.h"
#include "net/ws/deflate.h"
#include "net/ws/mask_source.h"
#include "net/ws/ws_reader.h"
#include "net/ws/ws_writer.h"

namespace chat {

class Conn final : public net::ws::ControlSink {
 public:
  explicit Conn(std::unique_ptr<net::TlsStream> tls);
  ~Conn() override;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // One data message (text or binary) in frames of at most 4096 payload bytes, compressed
  // first when the handshake turned compression on. UI thread only.
  base::Status writeMessage(uint8_t opcode, std::span<const uint8_t> payload);

  // One control frame within 1 second (the wait for the lock and the write together).
  base::Status sendControl(uint8_t opcode, std::span<const uint8_t> payload) override;

  // The write failure, once set: the first failed write, or "websocket: close sent".
  std::optional<base::Error> writeFailure() const;

  // The TLS close alert (at most 5 seconds), then the TCP close. Failures are ignored.
  void close();

  // Whether a data message has been being written for at least this long: the peer is not
  // taking it (any thread).
  bool dataWriteHeldFor(std::chrono::milliseconds held) const;
  // Ends the transport under the data write in progress, which then fails at once; the
  // program is quitting (any thread).
  void abandon();
  bool abandoned() const { return abandoned_.load(); }

  net::ReadBuffer& readBuffer() { return readBuf_; }
  net::TlsStream& transport() { return *tls_; }
  bool compression() const { return compression_; }
  void setCompression(bool on) { compression_ = on; }

  // Marks a read in progress for as long as it lives. The reader thread is never joined, so
  // the destructor ends the transport and waits for a read still in progress to return
  // before anything is freed.
  class ReadInProgress {
   public:
    explicit ReadInProgress(Conn& conn);
    ~ReadInProgress();
    ReadInProgress(const ReadInProgress&) = delete;
    ReadInProgress& operator=(const ReadInProgress&) = delete;

   private:
    Conn& conn_;
  };

  // The frame reader, made on first use once the compression flag is settled; reader thread
  // only, inside a ReadInProgress.
  net::ws::MessageReader& messageReader();

 private:
  void setFailure(const base::Error& e);

  std::unique_ptr<net::TlsStream> tls_;
  net::ReadBuffer readBuf_;
  bool compression_ = false;  // fixed before the connection is handed on
  // Declared after what it reads through, so that it goes first.
  std::unique_ptr<net::ws::MessageReader> reader_;

  net::TimedMutex writeMu_;
  net::ws::WriteBuffer writeBuf_{};  // guarded by writeMu_
  net::ws::MaskSource masks_;        // guarded by writeMu_

  mutable std::mutex failMu_;
  std::optional<base::Error> failure_;  // guarded by failMu_

  net::ws::Deflater deflater_{1};  // UI thread only, like writeMessage

  // A read costs the reader two atomic steps; the lock and the condition are used only once
  // the destructor has begun (closing_ set), to wait for a read still in progress.
  // When the data write in progress began (steady clock), or 0 when none is.
  std::atomic<int64_t> dataWriteSince_{0};
  std::atomic<bool> abandoned_{false};

  std::atomic<int> readsInProgress_{0};
  std::atomic<bool> closing_{false};
  std::mutex readMu_;
  std::condition_variable readDone_;
};

}  // namespace chat
