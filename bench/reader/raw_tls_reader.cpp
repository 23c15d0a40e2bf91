/*
 * Opens a TLS connection to a loopback port, upgrades it to a WebSocket, sends one subscribe
 * request, then counts messages and payload bytes until a close frame arrives. It decodes frame
 * headers only and steps over payloads. The upgrade answer and the frames share one 64 KiB buffer
 * whose unread bytes lie in [begin, end); fill() moves them to the front and appends one read.
 * Once the TLS session exists, each way out goes through finish().
 */
#include "bench/reader/raw_tls_reader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "net/openssl_ptr.h"

namespace readerbench {

namespace {

// A masked client frame (key 0, so the payload goes as it is).
std::string clientFrame(uint8_t opcode, const std::string& payload) {
  // The length must stay below 126, because it shares its byte with the mask bit: the 32-byte
  // subscribe text gives 0xA0.
  std::string f;
  f += static_cast<char>(0x80 | opcode);
  f += static_cast<char>(0x80 | payload.size());
  f.append(4, '\0');
  return f + payload;
}

}  // namespace

RawStats rawTlsRead(uint16_t port) {
  RawStats st;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    st.error = "connect failed";
    ::close(fd);
    return st;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  net::SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_default_verify_paths(ctx.get());
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // Records are read from the socket many at a time, not a header and a body per record with
  // a system call for each: the fewest system calls a TLS reader can make.
  SSL_CTX_set_read_ahead(ctx.get(), 1);
  SSL_CTX_set_default_read_buffer_len(ctx.get(), 1 << 16);
  net::SslPtr owned(SSL_new(ctx.get()));
  SSL* ssl = owned.get();
  SSL_set_tlsext_host_name(ssl, "localhost");
  // SSL_VERIFY_PEER checks the certificate chain alone; this adds the check of the host name.
  SSL_set1_host(ssl, "localhost");
  SSL_set_fd(ssl, fd);
  // Frees the session before closing its descriptor. The counts gathered so far are returned even
  // with an error.
  auto finish = [&](const char* error) {
    if (error) st.error = error;
    owned.reset();
    ::close(fd);
    return st;
  };
  if (SSL_connect(ssl) != 1) return finish("TLS handshake failed");

  std::string request = "GET /chat/ws HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                        "\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\nUpgrade: websocket\r\n\r\n";
  SSL_write(ssl, request.data(), static_cast<int>(request.size()));

  std::vector<uint8_t> buf(1 << 16);
  size_t begin = 0, end = 0;
  auto fill = [&]() -> bool {
    if (begin > 0) {
      std::memmove(buf.data(), buf.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    int n = SSL_read(ssl, buf.data() + end, static_cast<int>(buf.size() - end));
    if (n <= 0) return false;
    end += static_cast<size_t>(n);
    return true;
  };
  // The answer's header, through its empty line; frames may follow in the same read.
  for (;;) {
    std::string_view seen(reinterpret_cast<const char*>(buf.data()), end);
    if (size_t p = seen.find("\r\n\r\n"); p != std::string_view::npos) {
      begin = p + 4;
      break;
    }
    if (!fill()) return finish("no handshake answer");
  }
  std::string subscribe = clientFrame(1, R"({"type":"subscribe","count":100})");
  SSL_write(ssl, subscribe.data(), static_cast<int>(subscribe.size()));

  uint64_t skip = 0;  // payload bytes of the current frame still to pass over
  for (;;) {
    // Payloads may exceed the buffer: with 100000 to skip and 60000 buffered, begin reaches end
    // and 40000 remain for later reads.
    if (skip > 0) {
      uint64_t n = std::min<uint64_t>(skip, end - begin);
      begin += n;
      skip -= n;
      if (skip > 0 && !fill()) return finish("stream ended inside a payload");
      continue;
    }
    // Stops as soon as the header is complete. Waiting for 14 bytes regardless could block on a
    // short last frame.
    while (end - begin < 14) {
      if (end - begin >= 2) {
        uint8_t l7 = buf[begin + 1] & 0x7F;
        size_t need = 2 + (l7 == 126 ? 2 : l7 == 127 ? 8 : 0);
        if (end - begin >= need) break;
      }
      if (!fill()) return finish("stream ended inside a header");
    }
    const uint8_t b0 = buf[begin], l7 = buf[begin + 1] & 0x7F;
    uint64_t len = l7;
    size_t h = 2;
    if (l7 == 126) {
      // Big-endian: bytes 10 00 give 4096.
      len = (uint64_t{buf[begin + 2]} << 8) | buf[begin + 3];
      h = 4;
    } else if (l7 == 127) {
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | buf[begin + 2 + i];
      h = 10;
    }
    begin += h;
    const uint8_t opcode = b0 & 0x0F;
    if (opcode == 8) {
      std::string answer = clientFrame(8, "\x03\xE8");
      SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
      return finish(nullptr);
    }
    // A fragmented message counts once, at the frame with the final bit. Pings and pongs are not
    // messages, but their payloads do enter payloadBytes.
    if ((opcode == 1 || opcode == 2 || opcode == 0) && (b0 & 0x80)) ++st.messages;
    st.payloadBytes += len;
    skip = len;
  }
}

}  // namespace readerbench
