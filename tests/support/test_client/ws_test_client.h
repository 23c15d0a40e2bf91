#pragma once

// A small blocking WebSocket client over TLS for exercising the chat server from tests and
// benchmarks. Unlike the real client it can send any bytes: unmasked frames, reserved bits,
// a malformed upgrade request.

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "net/openssl_ptr.h"

namespace ws_test {

struct Frame {
  uint8_t opcode = 0;
  bool fin = true;
  bool masked = false;
  std::string payload;
};

class Client {
 public:
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // TCP and TLS to host:port, trusting caFile and checking the name "localhost". Every later
  // read waits at most `timeout`.
  static base::Result<std::unique_ptr<Client>> connect(
      const std::string& host, uint16_t port, const std::string& caFile,
      std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Sends a well-formed upgrade request for path and reads the response head; the result is
  // the head (status line and headers).
  base::Result<std::string> upgrade(std::string_view path = "/chat/ws");
  // Sends request as it stands and reads the response head.
  base::Result<std::string> rawUpgrade(std::string_view request);

  base::Status writeRaw(std::string_view bytes);
  // Sends the first half of the TLS record that carries plaintext and holds back the rest,
  // as a client that stalls in the middle of a record. Nothing can be written after it.
  base::Status writeHalfRecord(std::string_view plaintext);
  // One frame; masked with a fixed key unless `masked` is false. rsv holds bits 0x70.
  base::Status sendFrame(uint8_t opcode, std::string_view payload, bool fin = true,
                         bool masked = true, uint8_t rsv = 0);
  base::Status sendText(std::string_view payload) { return sendFrame(1, payload); }

  // The next frame from the server. The end of the stream is an Error of kind Eof.
  base::Result<Frame> readFrame();
  // The next text message, answering pings on the way.
  base::Result<std::string> readText();

  // Sends the TLS close alert.
  void closeTls();

 private:
  Client(int fd, net::SslCtxPtr ctx, net::SslPtr ssl)
      : fd_(fd), ctx_(std::move(ctx)), ssl_(std::move(ssl)) {}
  base::Status fill(size_t n);

  int fd_;
  net::SslCtxPtr ctx_;
  net::SslPtr ssl_;
  std::string buf_;
};

// The bytes of one client frame: masked with a fixed key unless `masked` is false; rsv holds
// bits 0x70.
std::string clientFrame(uint8_t opcode, std::string_view payload, bool fin = true,
                        bool masked = true, uint8_t rsv = 0);

// A well-formed upgrade request for path.
std::string upgradeRequest(std::string_view path = "/chat/ws");

// The Sec-WebSocket-Key the client sends, and the accept value that goes with it.
inline constexpr std::string_view kTestKey = "dGhlIHNhbXBsZSBub25jZQ==";
inline constexpr std::string_view kTestAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

}  // namespace ws_test
