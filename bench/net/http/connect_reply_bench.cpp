// An HTTP proxy's answer to CONNECT read as it arrives a byte at a time: a 200 status line
// and header lines up to the most a proxy may send (16 KiB, the empty line included), then
// the empty line; the lines short, or one long line. Bytes processed are the answer's size.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "net/stream.h"
#include "proxy/proxy_http_connect.h"

namespace {

// Hands out its bytes one per read; takes every write.
class ByteAtATime final : public net::Stream {
 public:
  explicit ByteAtATime(const std::string& bytes) : bytes_(bytes) {}
  base::Result<size_t> readSome(std::span<uint8_t> buf) override {
    if (pos_ == bytes_.size()) return base::Error(base::ErrorKind::Eof, "EOF");
    buf[0] = static_cast<uint8_t>(bytes_[pos_++]);
    return size_t{1};
  }
  base::Status writeAll(std::span<const uint8_t>) override { return {}; }

 private:
  const std::string& bytes_;
  size_t pos_ = 0;
};

// size bytes in all, in header lines of lineSize bytes (the last one longer).
std::string replyOfSize(size_t size, size_t lineSize) {
  std::string reply = "HTTP/1.1 200 Connection established\r\n";
  std::string line = "a: " + std::string(lineSize - 5, 'b') + "\r\n";
  while (reply.size() + line.size() + 7 <= size) reply += line;  // room for the last
  line = "a: " + std::string(size - reply.size() - 7, 'b') + "\r\n";
  return reply + line + "\r\n";
}

// Arguments: the answer's size, and the size of its header lines.
void BM_ConnectReplyByteAtATime(benchmark::State& state) {
  const std::string reply =
      replyOfSize(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  if (reply.size() != static_cast<size_t>(state.range(0))) state.SkipWithError("wrong size");
  proxy::ProxyUrl url;
  url.scheme = "http";
  url.host = url.hostPort = "proxy";
  for (auto _ : state) {
    ByteAtATime stream(reply);
    auto rest = proxy::httpConnect(stream, "chat.example.com", 8443, url, "tesk-chat/1.0");
    if (!rest) state.SkipWithError(rest.error().text.c_str());
    benchmark::DoNotOptimize(rest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}

BENCHMARK(BM_ConnectReplyByteAtATime)
    ->Args({1 << 10, 6})
    ->Args({proxy::kMaxConnectReplySize, 6})
    ->Args({proxy::kMaxConnectReplySize, proxy::kMaxConnectReplySize})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
