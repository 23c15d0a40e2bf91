/*
 * Computes, from a chunk index alone, the WebSocket frames a chat server would send, and from a
 * message number the log line that should result. kCycle fixes the repeating order of chunk kinds;
 * chunkBytes picks the slot, builds the JSON for its messages and wraps it in frames. The same
 * helpers supply body text and seconds to both the JSON and expectedLine, and checkLog walks a log
 * against those lines. Nothing is stored between calls, so chunks can be made in any order.
 */
#include "tests/e2e/soak/stream_plan.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "tests/support/scripted_server.h"

namespace soak {

namespace {

enum class Kind {
  Single,            // one "message" in one frame
  Batch,             // one "messages" in one frame
  PingThenSingle,    // a ping, then one "message"
  CompressedSingle,  // RSV1, deflated
  CompressedBatch,
  FragmentedSingle,           // three frames, a ping before the last
  FragmentedBatch,            // four frames, a ping after the first
  CompressedFragmentedBatch,  // the deflated bytes in three frames, a ping after the first
};

struct Slot {
  Kind kind;
  size_t count;
};

constexpr std::array<Slot, 9> kCycle = {{{Kind::Single, 1},
                                         {Kind::Batch, 24},
                                         {Kind::PingThenSingle, 1},
                                         {Kind::CompressedSingle, 1},
                                         {Kind::CompressedBatch, 23},
                                         {Kind::FragmentedSingle, 1},
                                         {Kind::FragmentedBatch, 24},
                                         {Kind::CompressedFragmentedBatch, 24},
                                         {Kind::Single, 1}}};

constexpr size_t slotsTotal() {
  size_t n = 0;
  for (const Slot& s : kCycle) n += s.count;
  return n;
}
// chunkBytes starts each cycle at a multiple of kCycleMessages, so slot counts that add up to
// anything else would make message numbers overlap or leave gaps between cycles.
static_assert(slotsTotal() == kCycleMessages);

// The first message of each slot within its cycle.
constexpr std::array<size_t, kCycle.size()> kSlotFirst = [] {
  std::array<size_t, kCycle.size()> first{};
  size_t n = 0;
  for (size_t i = 0; i < kCycle.size(); ++i) {
    first[i] = n;
    n += kCycle[i].count;
  }
  return first;
}();

// Must name the same kinds for which chunkBytes emits a ping, because pingPayloads relies on it.
bool hasPing(Kind k) {
  return k == Kind::PingThenSingle || k == Kind::FragmentedSingle || k == Kind::FragmentedBatch ||
         k == Kind::CompressedFragmentedBatch;
}

bool isBatch(Kind k) {
  return k == Kind::Batch || k == Kind::CompressedBatch || k == Kind::FragmentedBatch ||
         k == Kind::CompressedFragmentedBatch;
}

bool hasTime(uint64_t seq) { return seq % 5 == 3; }
int timeSecond(uint64_t seq) { return static_cast<int>(seq % 60); }

// The body as the log shows it, and as it goes into the JSON text (escapes written out).
struct Body {
  std::string shown;
  std::string json;
};

// Both forms must stand for the same text: json holds the escapes, shown what a JSON parser makes
// of them. The long case is tested first, so 57, which is 7 modulo 10 and also 5 modulo 13, gets
// the long body.
Body body(uint64_t seq) {
  std::string head = "m";
  head += std::to_string(seq);
  if (seq % 10 == 7) {
    // Long enough to wrap onto a second row of the log.
    std::string words =
        " lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
        "incididunt ut labore et dolore magna aliqua ut enim ad minim veniam quis nostrud "
        "exercitation ullamco";
    return {head + words, head + words};
  }
  if (seq % 13 == 5) {
    return {head + " a<b & \"q\" \\ \xC3\xA9", head + " a\\u003cb \\u0026 \\\"q\\\" \\\\ \xC3\xA9"};
  }
  return {head + " hello", head + " hello"};
}

std::string record(uint64_t seq) {
  std::string r = "{\"id\":\"" + std::to_string(seq) + "\"";
  if (hasTime(seq)) {
    char t[64];
    std::snprintf(t, sizeof t, ",\"time\":\"2026-12-21T10:11:%02d.345+01:00\"", timeSecond(seq));
    r += t;
  }
  r += ",\"body\":\"" + body(seq).json + "\"}";
  return r;
}

std::string single(uint64_t seq) {
  return "{\"type\":\"message\",\"message\":" + record(seq) + "}";
}

std::string batch(uint64_t first, size_t count) {
  std::string b = "{\"type\":\"messages\",\"messages\":[";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) b += ',';
    b += record(first + i);
  }
  return b + "]}";
}

std::string dataFrame(uint8_t opcode, std::string payload, bool fin, bool rsv1 = false) {
  return testsupport::frameBytes(
      {.fin = fin, .rsv1 = rsv1, .opcode = opcode, .payload = std::move(payload)});
}

// The chunk index makes each payload distinct. pingPayloads builds the same string and must change
// with it.
std::string pingFrame(size_t chunk) {
  return testsupport::frameBytes({.opcode = 9, .payload = "ping " + std::to_string(chunk)});
}

// payload in `parts` frames, the first with opcode 1 (and RSV1 when compressed), a ping after
// frame `pingAfter`.
std::string fragments(const std::string& payload, size_t parts, size_t pingAfter, size_t chunk,
                      bool compressed) {
  std::string out;
  // Rounded up so that the parts cover the payload. Five bytes in four parts give a step of 2 and
  // the pieces 0-2, 2-4, 4-5 and an empty last one, since begin is clamped to the size.
  size_t step = (payload.size() + parts - 1) / parts;
  for (size_t i = 0; i < parts; ++i) {
    size_t begin = std::min(payload.size(), i * step);
    size_t end = i + 1 == parts ? payload.size() : std::min(payload.size(), begin + step);
    out += dataFrame(i == 0 ? 1 : 0, payload.substr(begin, end - begin), i + 1 == parts,
                     compressed && i == 0);
    // WebSocket allows control frames between the fragments of a message. A pingAfter of 0 or
    // above parts would send no ping.
    if (i + 1 == pingAfter) out += pingFrame(chunk);
  }
  return out;
}

}  // namespace

size_t cycleChunks() { return kCycle.size(); }

// Dividing first drops an incomplete cycle: 250 messages give 2 * 9 = 18 chunks, which carry 200.
size_t chunksFor(size_t messages) { return messages / kCycleMessages * kCycle.size(); }

std::string chunkBytes(size_t k) {
  const size_t slot = k % kCycle.size();
  const Kind kind = kCycle[slot].kind;
  const size_t count = kCycle[slot].count;
  // The messages of the whole cycles before this chunk, plus the slot's offset. Chunk 14 is slot 5
  // of cycle 1, so it starts at 1 * 100 + 50 = 150.
  const uint64_t first = k / kCycle.size() * kCycleMessages + kSlotFirst[slot];
  const std::string json = isBatch(kind) ? batch(first, count) : single(first);
  switch (kind) {
    case Kind::Single:
    case Kind::Batch:
      return dataFrame(1, json, true);
    case Kind::PingThenSingle:
      return pingFrame(k) + dataFrame(1, json, true);
    case Kind::CompressedSingle:
    case Kind::CompressedBatch:
      return dataFrame(1, testsupport::deflateMessage(json), true, true);
    case Kind::FragmentedSingle:
      return fragments(json, 3, 2, k, false);
    case Kind::FragmentedBatch:
      return fragments(json, 4, 1, k, false);
    case Kind::CompressedFragmentedBatch:
      // Deflated as a whole and then cut, so the frames hold pieces of one compressed message.
      return fragments(testsupport::deflateMessage(json), 3, 1, k, true);
  }
  return {};
}

std::vector<std::string> pingPayloads(size_t chunks) {
  std::vector<std::string> out;
  for (size_t k = 0; k < chunks; ++k) {
    if (hasPing(kCycle[k % kCycle.size()].kind)) out.push_back("ping " + std::to_string(k));
  }
  return out;
}

// The time is sent with a fraction, .345, but expected without it; an untimed line shows the id
// instead. Message 3 gives "[2026-12-21T10:11:03+01:00] m3 hello", message 4 "[no-time] 4: m4
// hello".
std::string expectedLine(uint64_t seq) {
  if (hasTime(seq)) {
    char t[40];
    std::snprintf(t, sizeof t, "[2026-12-21T10:11:%02d+01:00] ", timeSecond(seq));
    return t + body(seq).shown;
  }
  return "[no-time] " + std::to_string(seq) + ": " + body(seq).shown;
}

namespace {

// The message number a log line names ("m<seq>" at the start of its body), or -1.
long long lineSeq(std::string_view line) {
  size_t at = line.find("] m");
  size_t skip = 3;
  // An untimed line has its id between the bracket and the body, so "] m" would miss it. Both
  // patterns are three characters long, so one skip serves both.
  if (line.rfind("[no-time] ", 0) == 0) {
    at = line.find(": m");
  }
  if (at == std::string_view::npos) return -1;
  long long n = 0;
  size_t i = at + skip;
  if (i >= line.size() || line[i] < '0' || line[i] > '9') return -1;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) n = n * 10 + (line[i] - '0');
  return n;
}

}  // namespace

LogCheck checkLog(const std::string& log, uint64_t count) {
  LogCheck r;
  std::string_view rest(log);
  for (uint64_t seq = 0; seq < count; ++seq) {
    size_t nl = rest.find('\n');
    // A last line without its newline counts as missing, even if its text is right.
    if (nl == std::string_view::npos) {
      r.problem = "the log ends before message " + std::to_string(seq);
      return r;
    }
    std::string_view line = rest.substr(0, nl);
    // Stops at the first mismatch, as one lost or doubled message shifts the lines after it. lines
    // then counts the good ones before it, and trailing stays empty.
    if (line != expectedLine(seq)) {
      long long found = lineSeq(line);
      r.problem = "line " + std::to_string(seq) + " should show message " + std::to_string(seq) +
                  " but " +
                  (found < 0 ? "names no message" : "shows message " + std::to_string(found)) +
                  ": \"" + std::string(line.substr(0, 200)) + "\"";
      return r;
    }
    ++r.lines;
    rest.remove_prefix(nl + 1);
  }
  r.trailing = std::string(rest);
  return r;
}

}  // namespace soak
