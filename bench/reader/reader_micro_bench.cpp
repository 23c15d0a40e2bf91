// Per-message costs of the reader without TLS: the frame reader alone, with decoding (into a
// new envelope, or into the views the reader loop keeps), and with decoding, formatting and
// appending to a plain string log, over an in-memory stream that
// hands out 16 KiB at a time (a TLS record's worth).

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>

#include "bench/reader/workloads.h"
#include "chat/reader.h"
#include "net/read_buffer.h"
#include "net/ws/ws_reader.h"
#include "protocol/json_codec.h"

namespace {

class ChunkStream : public net::Stream {
 public:
  explicit ChunkStream(const std::string& bytes) : bytes_(bytes) {}
  base::Result<size_t> readSome(std::span<uint8_t> buf) override {
    if (pos_ == bytes_.size()) return base::Error(base::ErrorKind::Eof, "EOF");
    size_t n = std::min({buf.size(), size_t{16384}, bytes_.size() - pos_});
    std::memcpy(buf.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  base::Status writeAll(std::span<const uint8_t>) override { return {}; }

 private:
  const std::string& bytes_;
  size_t pos_ = 0;
};

class NoSink : public net::ws::ControlSink {
 public:
  base::Status sendControl(uint8_t, std::span<const uint8_t>) override { return {}; }
};

const readerbench::Workload& workload(const std::string& name) {
  static std::map<std::string, readerbench::Workload> cache;
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, readerbench::makeWorkload(name)).first;
  return it->second;
}

const std::string& streamOf(const std::string& name) {
  static std::map<std::string, std::string> cache;
  auto it = cache.find(name);
  if (it == cache.end()) {
    std::string all;
    for (const auto& f : workload(name).frames) all += f;
    it = cache.emplace(name, std::move(all)).first;
  }
  return it->second;
}

enum class Stage { Frames, Decode, DecodeViews, Show };

void run(benchmark::State& state, const std::string& name, Stage stage) {
  const auto& w = workload(name);
  const auto& bytes = streamOf(name);
  for (auto _ : state) {
    ChunkStream stream(bytes);
    net::ReadBuffer buffer(stream);
    NoSink sink;
    net::ws::MessageReader reader(buffer, sink, w.compressed);
    std::string log;
    log.reserve(bytes.size() * 2);  // the log's own growth is not the reader's cost
    chat::LogAppender append = [&log](std::string_view piece) { log += piece; };
    // Kept across messages, as the reader loop keeps them.
    chat::MessageLines lines;
    protocol::jsonMessageView view;
    net::ws::Message m;
    while (reader.read(m)) {
      if (stage == Stage::Show) {
        lines.show(m, append);
      } else if (stage == Stage::DecodeViews) {
        benchmark::DoNotOptimize(protocol::decodeMessage(m.data, view).ok());
      } else if (stage == Stage::Decode) {
        auto jm = protocol::decodeMessage(m.data);
        benchmark::DoNotOptimize(jm.ok());
      } else {
        benchmark::DoNotOptimize(m.data.data());
      }
    }
    benchmark::DoNotOptimize(log.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * w.records));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.payloadBytes));
}

void registerAll() {
  for (const auto& name : readerbench::workloadNames()) {
    for (auto [prefix, stage] :
         {std::pair{"frames/", Stage::Frames}, std::pair{"decode/", Stage::Decode},
          std::pair{"decode-views/", Stage::DecodeViews}, std::pair{"reader/", Stage::Show}}) {
      benchmark::RegisterBenchmark((prefix + name).c_str(), [name,
                                                             stage = stage](benchmark::State& s) {
        run(s, name, stage);
      })->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
