// Finding where an answer's head ends while it arrives in pieces, as the client reads the
// upgrade's answer: one HeadEndScan over the growing bytes, beside findHeadEnd run afresh on
// them after each piece. The head is a status line and short header lines up to the size
// given, with no empty line, so no end is found; pieces of 1 byte are a server sending one
// byte a TLS record. A head of one line that never ends shows the scan searching each byte
// once. Bytes processed are the head's size.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "net/http/response_head.h"

namespace {

std::string headWithoutEnd(size_t size) {
  std::string head = "HTTP/1.1 101 Switching Protocols\r\n";
  while (head.size() < size) head += "a: b\r\n";
  return head;
}

// The status line, then one header line that never ends.
std::string oneLongLine(size_t size) {
  std::string head = "HTTP/1.1 101 Switching Protocols\r\nX: ";
  head.resize(std::max(size, head.size()), 'a');
  return head;
}

template <typename Find>
void arriving(benchmark::State& state, Find find,
              std::string (*makeHead)(size_t) = headWithoutEnd) {
  const std::string head = makeHead(static_cast<size_t>(state.range(0)));
  const size_t piece = static_cast<size_t>(state.range(1));
  for (auto _ : state) {
    std::string acc;
    size_t found = 0;
    net::http::HeadEndScan scan;
    for (size_t at = 0; at < head.size(); at += piece) {
      acc.append(head, at, piece);
      found += find(scan, acc);
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * head.size()));
}

void BM_HeadEndScan(benchmark::State& state) {
  arriving(state,
           [](net::http::HeadEndScan& scan, const std::string& acc) { return scan.find(acc); });
}

void BM_HeadEndScanOneLongLine(benchmark::State& state) {
  arriving(
      state, [](net::http::HeadEndScan& scan, const std::string& acc) { return scan.find(acc); },
      oneLongLine);
}

void BM_FindHeadEndAfreshEachPiece(benchmark::State& state) {
  arriving(state, [](net::http::HeadEndScan&, const std::string& acc) {
    return net::http::findHeadEnd(acc);
  });
}

// 1 MiB is the most the client reads of a head; afresh, 16 KiB and 64 KiB stand for it (the
// cost grows with the square of the size: 1 MiB would take minutes).
BENCHMARK(BM_HeadEndScan)
    ->Args({16 << 10, 1})
    ->Args({64 << 10, 1})
    ->Args({1 << 20, 1})
    ->Args({1 << 20, 16 << 10})
    ->Unit(benchmark::kMillisecond);
// A line that never ends, a byte at a time: searched once for its LF, not from its start again
// after every byte.
BENCHMARK(BM_HeadEndScanOneLongLine)
    ->Args({64 << 10, 1})
    ->Args({1 << 20, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindHeadEndAfreshEachPiece)
    ->Args({16 << 10, 1})
    ->Args({64 << 10, 1})
    ->Args({1 << 20, 16 << 10})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
