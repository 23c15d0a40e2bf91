/*
 * Builds each workload in memory before anything is timed. A body becomes a JSON record, the
 * record goes into an envelope, and the envelope is deflated if asked and framed as one WebSocket
 * text message. Each message passes through add, which keeps the frames and the totals in step.
 * Payloads depend on loop indexes alone, so building a workload again gives the same payloads.
 */
#include "bench/reader/workloads.h"

#include <array>
#include <stdexcept>

#include "net/ws/ws_frame.h"
#include "tests/support/scripted_server.h"

namespace readerbench {

namespace {

std::string serverFrame(const std::string& payload, bool compressed) {
  std::array<uint8_t, net::ws::kMaxHeaderSize> h{};
  size_t n =
      net::ws::encodeFrameHeader(true, compressed, net::ws::kText, payload.size(), nullptr, h);
  return std::string(h.begin(), h.begin() + n) + payload;
}

// An ASCII body of exactly n bytes that varies with i, words separated by spaces.
std::string asciiBody(size_t i, size_t n) {
  static const char* kWords[] = {"lorem",  "ipsum",  "dolor",   "sit",  "amet",  "chat",
                                 "reader", "native", "message", "wire", "frame", "log"};
  std::string s;
  // Starting at word i rotates the text: i = 1 begins "ipsum dolor", and i = 12 gives the same
  // body as i = 0.
  for (size_t w = i; s.size() < n; ++w) {
    s += kWords[w % 12];
    s += ' ';
  }
  s.resize(n);
  return s;
}

// Accented letters, CJK, an emoji as a surrogate pair, quotes, backslashes, tabs, line
// breaks and HTML characters, both as raw UTF-8 and as JSON escapes.
std::string mixedBody(size_t i) {
  // The raw literals carry their backslashes into the payload, where they are JSON escapes; the \x
  // sequences become UTF-8 bytes here.
  return "h\xC3\xA9llo w\xC3\xB6rld #" + std::to_string(i) +
         R"( \"quoted\" back\\slash \u00e9t\u00e9 \ud83d\ude00 )"
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80"
         R"( tab\there \u003cb\u003e \u0026 line\nbreak)";
}

std::string record(size_t i, const std::string& jsonBody) {
  return R"({"id":")" + std::to_string(i) +
         R"(","time":"2024-05-01T12:30:45.123456789+02:00","body":")" + jsonBody + R"("})";
}

std::string messageEnvelope(size_t i, const std::string& jsonBody) {
  return R"({"type":"message","message":)" + record(i, jsonBody) + "}";
}

void add(Workload& w, const std::string& payload, size_t records) {
  // Counted before deflating, so throughput compares by uncompressed size; wireBytes takes the
  // finished frame.
  w.payloadBytes += payload.size();
  w.records += records;
  w.frames.push_back(
      serverFrame(w.compressed ? testsupport::deflateMessage(payload) : payload, w.compressed));
  w.wireBytes += w.frames.back().size();
}

}  // namespace

std::vector<std::string> workloadNames() {
  return {"message-80B", "messages-batch-100", "message-1MiB", "message-utf8-escapes",
          "message-80B-deflate"};
}

Workload makeWorkload(const std::string& name) {
  Workload w;
  w.name = name;
  if (name == "message-80B" || name == "message-80B-deflate") {
    // Must be set before the first add, which reads it for each payload.
    w.compressed = name == "message-80B-deflate";
    for (size_t i = 0; i < 200000; ++i) add(w, messageEnvelope(i, asciiBody(i, 80)), 1);
  } else if (name == "messages-batch-100") {
    for (size_t b = 0; b < 2000; ++b) {
      std::string env = R"({"type":"messages","messages":[)";
      for (size_t r = 0; r < 100; ++r) {
        if (r) env += ',';
        // Ids run on across batches: b = 3, r = 7 gives 307.
        env += record(b * 100 + r, asciiBody(b + r, 80));
      }
      add(w, env + "]}", 100);
    }
  } else if (name == "message-1MiB") {
    for (size_t i = 0; i < 32; ++i) add(w, messageEnvelope(i, asciiBody(i, 1 << 20)), 1);
  } else if (name == "message-utf8-escapes") {
    for (size_t i = 0; i < 200000; ++i) add(w, messageEnvelope(i, mixedBody(i)), 1);
  } else {
    throw std::runtime_error("no workload " + name);
  }
  return w;
}

}  // namespace readerbench
