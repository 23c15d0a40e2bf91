#pragma once

// The soak stream: chat messages numbered from 0, sent in repeating cycles of chunks that mix
// single "message" envelopes and "messages" batches, plain, compressed and fragmented ones
// with pings between the fragments. Everything follows from the chunk index, so the server
// can generate chunk k on the fly and the test can say what the log and the pongs must hold.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace soak {

// Messages in one cycle of chunks, and the chunks of a cycle.
inline constexpr size_t kCycleMessages = 100;
size_t cycleChunks();

// The chunks that carry the first `messages` messages (a whole number of cycles).
size_t chunksFor(size_t messages);

// The server's bytes of chunk k: frames only, unmasked, RSV1 on compressed messages.
std::string chunkBytes(size_t k);

// The payloads of the pings in chunks [0, chunks), in the order they are sent.
std::vector<std::string> pingPayloads(size_t chunks);

// The log line of message seq, without its newline.
std::string expectedLine(uint64_t seq);

// What the soak found in the log against the numbered messages [0, count): the first line
// that is out of place, or empty when every message is there once and in order.
struct LogCheck {
  size_t lines = 0;      // lines before the trailing text, which is returned separately
  std::string problem;   // empty when all is well
  std::string trailing;  // the text after the last numbered line
};
LogCheck checkLog(const std::string& log, uint64_t count);

}  // namespace soak
