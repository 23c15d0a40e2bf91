// The soak: a million chat messages through the whole client (TLS, frames, inflation, the
// reader, the UI thread's queue, the log label in a real window under Xvfb). Every message
// must reach the log once and in order, every ping must get its pong, and resident memory
// must grow with the log and nothing else, also after messages far larger than the rest.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "tests/soak/soak_fixture.h"
#include "tests/soak/stream_plan.h"
#include "toolkit/wrap.h"

namespace soak {
namespace {

using namespace testsupport;

constexpr size_t kMiB = 1024 * 1024;
// Under the sanitizers every step is several times slower and shadow memory makes resident
// memory meaningless, so they run a twentieth of the stream and skip the memory bounds.
constexpr size_t kMessages = kSanitized ? 50'000 : 1'000'000;

// Messages far larger than any chat line, that leave only short lines or none in the log:
// the memory they took must be given back once they have been handled.
constexpr size_t kBigMessage = 64 * kMiB;
constexpr size_t kBigFragment = kMiB;
constexpr size_t kBigRounds = 4;

// One round: a binary message in 1 MiB frames, and a compressed text of a kind that shows
// nothing in four frames.
std::vector<Step> bigRound(const std::string& deflatedBulk) {
  std::vector<Step> steps;
  steps.push_back(generate(kBigMessage / kBigFragment, [](size_t i) {
    const bool last = i + 1 == kBigMessage / kBigFragment;
    return frameBytes({.fin = last,
                       .opcode = static_cast<uint8_t>(i == 0 ? 2 : 0),
                       .payload = std::string(kBigFragment, static_cast<char>('a' + i % 26))});
  }));
  const size_t quarter = (deflatedBulk.size() + 3) / 4;
  std::string bytes;
  for (size_t at = 0; at < deflatedBulk.size(); at += quarter) {
    bytes += frameBytes({.fin = at + quarter >= deflatedBulk.size(),
                         .rsv1 = at == 0,
                         .opcode = static_cast<uint8_t>(at == 0 ? 1 : 0),
                         .payload = deflatedBulk.substr(at, quarter)});
  }
  steps.push_back(raw(std::move(bytes)));
  return steps;
}

std::string bigBinaryLine() {
  return "[non-text message type=2 len=" + std::to_string(kBigMessage) + "]\n";
}

struct Sample {
  size_t resident = 0;
  size_t logBytes = 0;
  size_t logCapacity = 0;
  size_t rows = 0;
};

TEST_F(LoadTest, AMillionMessagesReachTheLogOnceInOrderAndMemoryFollowsTheLog) {
  const size_t chunks = chunksFor(kMessages);
  // Made before the first sample: a 64 MiB JSON text that deflates to a few dozen KiB.
  const std::string deflatedBulk =
      deflateMessage("{\"type\":\"bulk\",\"pad\":\"" + std::string(kBigMessage, 'x') + "\"}");
  ASSERT_NO_FATAL_FAILURE(start());

  Sample atStart, afterStream, afterFirstBig, afterBig;
  size_t peak = 0;
  bool streamed = false, ended = false;
  double seconds = 0;
  LogCheck check;
  std::vector<RecordedFrame> frames;

  auto sample = [&](Sample& s) {
    client_->onUi([&] {
      s.resident = residentBytes();
      s.logBytes = client_->logLabel().text().size();
      s.logCapacity = client_->logLabel().text().capacity();
      s.rows = client_->logLabel().rowCount();
    });
  };
  auto watchPeak = [&] { peak = std::max(peak, residentBytes()); };

  runWhile([&] {
    // A few frames first, so the window's own buffers are in the baseline.
    client_->onUi([] {});
    std::this_thread::sleep_for(500ms);
    sample(atStart);

    auto t0 = std::chrono::steady_clock::now();
    conn_->send({generate(chunks, chunkBytes)});
    streamed = waitLogEnds(expectedLine(kMessages - 1) + "\n", 900s, watchPeak);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    sample(afterStream);
    if (!streamed) return;

    // The first round may leave the allocator holding freed room; later rounds must reuse it.
    std::vector<Step> first = bigRound(deflatedBulk);
    first.push_back(text("{\"type\":\"error\",\"error\":\"round 1\"}"));
    conn_->send(std::move(first));
    ended = waitLogEnds("[error] round 1\n", 300s, watchPeak);
    sample(afterFirstBig);
    std::vector<Step> more;
    for (size_t round = 1; round < kBigRounds; ++round) {
      for (Step& step : bigRound(deflatedBulk)) more.push_back(std::move(step));
    }
    more.push_back(closeFrame(1000, "soak over"));
    conn_->send(std::move(more));
    ended = ended &&
            waitLogEnds("read error: websocket: close 1000 (normal): soak over\n", 300s, watchPeak);
    sample(afterBig);
    client_->onUi([&] { check = checkLog(client_->logLabel().text(), kMessages); });
    // The answer to the close frame is the client's last frame.
    for (int i = 0; i < 100; ++i) {
      frames = conn_->frames();
      if (!frames.empty() && frames.back().opcode == 8) break;
      std::this_thread::sleep_for(50ms);
    }
  });

  ASSERT_TRUE(streamed) << "the log did not reach the last message";
  ASSERT_TRUE(ended) << "the log did not reach the close line";
  EXPECT_EQ(check.problem, "");
  EXPECT_EQ(check.lines, kMessages);
  std::string trailing = bigBinaryLine() + "[error] round 1\n";
  for (size_t round = 1; round < kBigRounds; ++round) trailing += bigBinaryLine();
  EXPECT_EQ(check.trailing, trailing + "read error: websocket: close 1000 (normal): soak over\n");

  const std::vector<std::string> pings = pingPayloads(chunks);
  const std::vector<std::string> pongs = pongPayloads(frames);
  EXPECT_EQ(pongs.size(), pings.size());
  EXPECT_TRUE(pongs == pings) << "the pongs do not answer the pings one for one, in order";
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().opcode, 8);
  EXPECT_EQ(frames.back().payload, std::string("\x03\xE8", 2));

  const size_t indexBytes = afterStream.rows * sizeof(toolkit::Row);
  const double growth =
      static_cast<double>(afterStream.resident) - static_cast<double>(atStart.resident);
  const double ratio = growth / static_cast<double>(afterStream.logBytes + indexBytes);
  auto mib = [](size_t bytes) { return static_cast<double>(bytes) / kMiB; };
  std::printf(
      "soak: %zu messages in %.2f s = %.0f messages/s (nproc %u)\n"
      "  resident: start %.1f MiB, after the stream %.1f MiB, after one round of %zu MiB "
      "messages %.1f MiB, after %zu rounds %.1f MiB, peak %.1f MiB\n"
      "  log %.1f MiB (capacity %.1f MiB), %zu rows = %.1f MiB of row index\n"
      "  growth %.1f MiB = %.2f x (log + row index)\n",
      kMessages, seconds, static_cast<double>(kMessages) / seconds,
      std::thread::hardware_concurrency(), mib(atStart.resident), mib(afterStream.resident),
      kBigMessage / kMiB, mib(afterFirstBig.resident), kBigRounds, mib(afterBig.resident),
      mib(peak), mib(afterStream.logBytes), mib(afterStream.logCapacity), afterStream.rows,
      mib(indexBytes), growth / kMiB, ratio);

  if (kSanitized) return;
  // The log's string and its row index each grow by doubling, so either may hold up to twice
  // its bytes; 2.5 times covers that and the allocator's slack. The fixed 32 MiB covers what
  // does not scale with the log: the in-process server's buffers and its record of the
  // client's frames, glyph and draw buffers, thread stacks.
  EXPECT_LE(growth, 2.5 * static_cast<double>(afterStream.logBytes + indexBytes) + 32.0 * kMiB);
  // A message buffer kept at the largest message's size would add 64 MiB at the first round.
  // What the first round may add is room the allocator keeps after the buffer's doubling
  // steps (glibc keeps freed room of a thread's arena below its trim threshold); the later
  // rounds must find it again and add nothing.
  auto added = [](const Sample& from, const Sample& to) {
    return static_cast<double>(to.resident) - static_cast<double>(from.resident);
  };
  EXPECT_LT(added(afterStream, afterFirstBig), 40.0 * kMiB);
  EXPECT_LE(added(afterFirstBig, afterBig), 4.0 * kMiB);
}

}  // namespace
}  // namespace soak
