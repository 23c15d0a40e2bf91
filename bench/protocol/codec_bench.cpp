// Throughput of decodeMessage and encodeMessage on three payloads, and of nlohmann::json
// parsing the same payloads into the same structs and dumping the same requests. Bytes
// processed are the payload's size in every case, so the MB/s figures compare directly.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "protocol/json_codec.h"

namespace {

using protocol::chatMessage;
using protocol::jsonMessage;

// n tells the records of a list apart: n = 7 gives the id "msg-100007" and a time seven seconds
// after the fixed one. Starting at 100000 keeps the ids equally long for n from 0 up to 899999.
chatMessage record(std::string body, int n) {
  chatMessage r;
  r.Id = "msg-" + std::to_string(100000 + n);
  r.Time = protocol::parseTime("2024-05-01T13:45:07.123456+02:00").value();
  r.Time.seconds += n;
  r.Body = std::move(body);
  return r;
}

// Everyday chat text: mostly ASCII, a few accented letters, an ampersand.
std::string shortBody() {
  // The literal is split after \x9F because the e that follows is a hex digit and would be read as
  // part of the escape.
  std::string s =
      "Meeting moved to 15:30 in room B, bring the slides & notes. Gr\xC3\xBC\xC3\x9F"
      "e, Ana!";
  // The text is 73 bytes, so this adds seven dots. With a text longer than 80 bytes the cut could
  // fall inside a two-byte letter.
  s.resize(80, '.');
  return s;
}

// Latin, Cyrillic, CJK and emoji, with characters that need escaping on the way out.
std::string bigBody() {
  const std::string piece =
      "Gr\xC3\xBC\xC3\x9F"
      "e aus K\xC3\xB6ln, \xC5\x81\xC3\xB3"
      "d\xC5\xBA und Sevilla. "
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80! "
      "\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C\xE3\x80\x82\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA"
      "\x9E "
      "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89\xF0\x9F\x91\x8D "
      "<a href=\"/x\">Tom & Jerry</a>\n\tC:\\path\\to\\file "
      "plain ascii words to make the text look like prose in a chat log. ";
  std::string s;
  // The loop overshoots 1 MiB by less than one piece, so this reservation spares it any
  // reallocation.
  s.reserve((1 << 20) + piece.size());
  while (s.size() < (1u << 20)) s += piece;
  s.resize(1 << 20);
  // Cut at a character boundary so the body stays valid UTF-8.
  while ((static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  // The loop above removes continuation bytes only, so the lead byte they belonged to goes here: a
  // cut after F0 9F 98 drops 98, 9F and then F0. A complete non-ASCII character at the end is
  // dropped the same way, which leaves the body up to four bytes short of 1 MiB.
  if (static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
  return s;
}

// Gives equal values on every call for the same case; workload() relies on that when it calls this
// once for the struct and again for the payload.
jsonMessage envelope(int which) {
  jsonMessage m;
  switch (which) {
    case 0:
      m.Type = "message";
      m.Message = record(shortBody(), 0);
      break;
    case 1:
      m.Type = "messages";
      for (int i = 0; i < 100; ++i) m.Messages.push_back(record(shortBody(), i));
      break;
    default:
      m.Type = "message";
      m.Message = record(bigBody(), 0);
  }
  return m;
}

// Indexed by the benchmark's argument, so the order must match the cases of envelope().
const char* kNames[] = {"message", "messages100", "message1MiB"};

// One case for both directions: the encoders take m, the decoders take payload.
struct Workload {
  jsonMessage m;
  std::string payload;
};

const Workload& workload(int which) {
  // Built on the first call and then kept. kChecked makes that call before main, so no timed loop
  // pays for it.
  static const Workload w[3] = {
      {envelope(0), protocol::encodeMessage(envelope(0)).value()},
      {envelope(1), protocol::encodeMessage(envelope(1)).value()},
      {envelope(2), protocol::encodeMessage(envelope(2)).value()},
  };
  return w[which];
}

// The same fields into the same structs, with nlohmann doing the JSON.
chatMessage recordFromNlohmann(const nlohmann::json& j) {
  // A field that is absent or of another type keeps its default, but a time string has to parse,
  // since its Result is unwrapped without a test.
  chatMessage r;
  if (auto it = j.find("id"); it != j.end() && it->is_string()) r.Id = it->get<std::string>();
  if (auto it = j.find("time"); it != j.end() && it->is_string()) {
    r.Time = protocol::parseTime(it->get_ref<const std::string&>()).value();
  }
  if (auto it = j.find("body"); it != j.end() && it->is_string()) r.Body = it->get<std::string>();
  return r;
}

jsonMessage fromNlohmann(std::string_view payload) {
  // parse() builds a whole document and throws on malformed text. The strings are then copied out
  // of the const document, and that copying is part of the time measured.
  const nlohmann::json j = nlohmann::json::parse(payload);
  jsonMessage m;
  if (auto it = j.find("type"); it != j.end() && it->is_string()) m.Type = it->get<std::string>();
  if (auto it = j.find("message"); it != j.end() && it->is_object()) {
    m.Message = recordFromNlohmann(*it);
  }
  if (auto it = j.find("messages"); it != j.end() && it->is_array()) {
    for (const auto& e : *it) m.Messages.push_back(recordFromNlohmann(e));
  }
  if (auto it = j.find("count"); it != j.end() && it->is_number_integer()) {
    m.Count = it->get<int64_t>();
  }
  if (auto it = j.find("error"); it != j.end() && it->is_string()) m.Error = it->get<std::string>();
  return m;
}

// ordered_json writes keys in the order they are inserted; the plain json type would sort them and
// put body first.
nlohmann::ordered_json recordToNlohmann(const chatMessage& r) {
  nlohmann::ordered_json j;
  if (!r.Id.empty()) j["id"] = r.Id;
  j["time"] = protocol::formatTime(r.Time).value();
  j["body"] = r.Body;
  return j;
}

std::string toNlohmann(const jsonMessage& m) {
  nlohmann::ordered_json j;
  j["type"] = m.Type;
  if (m.Message) j["message"] = recordToNlohmann(*m.Message);
  if (!m.Messages.empty()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const chatMessage& r : m.Messages) list.push_back(recordToNlohmann(r));
    j["messages"] = std::move(list);
  }
  if (m.Count != 0) j["count"] = m.Count;
  if (!m.Error.empty()) j["error"] = m.Error;
  // dump() throws on a string that is not valid UTF-8, so a body cut inside a character would end
  // the run here.
  return j.dump();
}

void BM_Decode(benchmark::State& state) {
  const Workload& w = workload(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // m is built and destroyed inside the loop, so releasing its contents is timed too.
    // DoNotOptimize keeps the compiler from discarding a result that nothing reads.
    base::Result<jsonMessage> m = protocol::decodeMessage(w.payload);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.payload.size()));
  state.SetLabel(kNames[state.range(0)]);
}

void BM_DecodeNlohmann(benchmark::State& state) {
  const Workload& w = workload(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    jsonMessage m = fromNlohmann(w.payload);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.payload.size()));
  state.SetLabel(kNames[state.range(0)]);
}

void BM_Encode(benchmark::State& state) {
  const Workload& w = workload(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    base::Result<std::string> s = protocol::encodeMessage(w.m);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.payload.size()));
  state.SetLabel(kNames[state.range(0)]);
}

void BM_EncodeNlohmann(benchmark::State& state) {
  const Workload& w = workload(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string s = toNlohmann(w.m);
    benchmark::DoNotOptimize(s);
  }
  // Counts the codec's payload, not s.size(), so a difference in how the two sides escape text
  // cannot skew the rate.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.payload.size()));
  state.SetLabel(kNames[state.range(0)]);
}

// Both ends of the range are included: 0, 1 and 2. A further case needs an entry in envelope(),
// kNames and the table in workload() as well.
BENCHMARK(BM_Decode)->DenseRange(0, 2);
BENCHMARK(BM_DecodeNlohmann)->DenseRange(0, 2);
BENCHMARK(BM_Encode)->DenseRange(0, 2);
BENCHMARK(BM_EncodeNlohmann)->DenseRange(0, 2);

// Sanity before timing: both sides read the same values, so the comparison is fair.
[[maybe_unused]] const bool kChecked = [] {
  for (int i = 0; i < 3; ++i) {
    const Workload& w = workload(i);
    const jsonMessage a = protocol::decodeMessage(w.payload).value();
    const jsonMessage b = fromNlohmann(w.payload);
    // Presence is compared before the bodies, so b.Message is dereferenced only when both sides
    // have one. abort() also stops builds in which assert is compiled out.
    if (a.Type != b.Type || a.Messages.size() != b.Messages.size() ||
        a.Message.has_value() != b.Message.has_value() ||
        (a.Message && a.Message->Body != b.Message->Body)) {
      std::abort();
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
