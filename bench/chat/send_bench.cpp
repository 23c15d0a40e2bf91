// Send throughput of the connection on loopback TLS, beside a raw TLS write of the same
// bytes (the limit: one SSL_write per post over a plain socket), and the time from the
// start of a connection to the upgrade answer.
//
// Both senders write to the same kind of sink: a TLS server thread that reads and drops
// everything, so the receiving side costs the same in both runs.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "chat/conn.h"
#include "chat/connection.h"
#include "chat/open_connection.h"
#include "net/openssl_ptr.h"
#include "net/ws/ws_accept.h"
#include "tests/support/test_pki.h"

namespace {

net::SslCtxPtr serverContext() {
  const auto& kc = testsupport::testPki().good;
  net::SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  SSL_CTX_use_certificate_file(ctx.get(), kc.certFile.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_use_PrivateKey_file(ctx.get(), kc.keyFile.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_set_num_tickets(ctx.get(), 0);
  return ctx;
}

// Accepts connections one after another; answers an upgrade request when told to, then
// reads and drops everything until the client goes.
class Sink {
 public:
  explicit Sink(bool websocket) : websocket_(websocket), ctx_(serverContext()) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
      throw std::runtime_error("sink: listen");
    }
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Sink() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  void run() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      serve(c);
      ::close(c);
    }
  }

  void serve(int c) {
    net::SslPtr owned(SSL_new(ctx_.get()));
    SSL* ssl = owned.get();
    // Large socket reads whatever the record size, so the sink costs both senders alike.
    SSL_set_read_ahead(ssl, 1);
    SSL_set_fd(ssl, c);
    if (SSL_accept(ssl) == 1) {
      std::vector<char> buf(1 << 16);
      std::string head;
      bool answered = !websocket_;
      for (;;) {
        int n = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()));
        if (n <= 0) break;
        if (answered) continue;
        head.append(buf.data(), static_cast<size_t>(n));
        size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        size_t k = head.find("Sec-WebSocket-Key: ");
        std::string key = head.substr(k + 19, 24);
        std::string answer =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
            net::ws::websocketAccept(key) + "\r\n\r\n";
        SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        answered = true;
      }
    }
  }

  bool websocket_;
  net::SslCtxPtr ctx_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string payloadOf(size_t n) {
  std::string s(n, 'x');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

chat::Endpoint endpointOf(const Sink& sink) { return {"localhost", sink.port(), "/chat/ws"}; }

void BM_SendMessage(benchmark::State& state) {
  testsupport::trustTestCa();
  Sink sink(true);
  auto conn = chat::openConnection(endpointOf(sink), net::deadlineIn(std::chrono::seconds(10)));
  if (!conn) {
    state.SkipWithError(conn.error().text.c_str());
    return;
  }
  const std::string post = payloadOf(static_cast<size_t>(state.range(0)));
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(post.data()), post.size());
  for (auto _ : state) {
    if (auto st = (*conn)->writeMessage(1, bytes); !st) {
      state.SkipWithError(st.error().text.c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  chat::closeConnection(**conn);
}

// The limit: the same bytes in one SSL_write per post on a blocking socket.
void BM_RawTlsWrite(benchmark::State& state) {
  testsupport::trustTestCa();
  Sink sink(false);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(sink.port());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("connect");
    return;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  net::SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_default_verify_paths(ctx.get());
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  net::SslPtr owned(SSL_new(ctx.get()));
  SSL* ssl = owned.get();
  SSL_set_tlsext_host_name(ssl, "localhost");
  SSL_set1_host(ssl, "localhost");
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) != 1) {
    state.SkipWithError("SSL_connect");
  } else {
    const std::string post = payloadOf(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
      if (SSL_write(ssl, post.data(), static_cast<int>(post.size())) <= 0) {
        state.SkipWithError("SSL_write");
        break;
      }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    SSL_shutdown(ssl);
  }
  owned.reset();
  ::close(fd);
}

// From the start of openConnection (resolution, TCP, TLS, upgrade request) to the checked
// upgrade answer.
void BM_TimeToUpgradeAnswer(benchmark::State& state) {
  testsupport::trustTestCa();
  Sink sink(true);
  for (auto _ : state) {
    auto conn = chat::openConnection(endpointOf(sink), net::deadlineIn(std::chrono::seconds(10)));
    if (!conn) {
      state.SkipWithError(conn.error().text.c_str());
      break;
    }
    state.PauseTiming();
    chat::closeConnection(**conn);
    conn->reset();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_SendMessage)->Arg(80)->Arg(4096)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_RawTlsWrite)->Arg(80)->Arg(4096)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_TimeToUpgradeAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
