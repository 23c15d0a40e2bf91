// The soak: a million chat messages through the whole client (TLS, frames, inflation, the
// reader, the UI thread's queue, the log label in a real window under Xvfb). Every message
// must reach the log once and in order, every ping must get its pong, and resident memory
// must grow with the log and nothing else, also after messages far larger than the rest.

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "tests/e2e/soak/soak_fixture.h"
#include "tests/e2e/soak/stream_plan.h"
#include "toolkit/text/wrap.h"

namespace soak {
namespace {

using namespace testsupport;

constexpr size_t kMiB = 1024 * 1024;
// Under the sanitizers every step is several times slower and shadow memory makes resident
// memory meaningless, so they run a twentieth of the stream and skip the memory bounds.
constexpr size_t kMessages = kSanitized ? 50'000 : 1'000'000;

// Messages far larger than any chat line, that leave only short lines or none in the log:
// the memory they took must be given back once they have been handled. Smaller under the
// sanitizers, where only what the log shows is checked.
constexpr size_t kBigMessage = (kSanitized ? 8 : 64) * kMiB;
constexpr size_t kBigFragment = kMiB;
constexpr size_t kBigRounds = 6;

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
  size_t inUse = 0;  // what the allocator has handed out and not had back
  size_t logBytes = 0;
  size_t logCapacity = 0;
  size_t rows = 0;
};

TEST_F(LoadTest, AMillionMessagesReachTheLogOnceInOrderAndMemoryFollowsTheLog) {
  const size_t chunks = chunksFor(kMessages);
  // Made before the first sample: a JSON text of kBigMessage that deflates to a few dozen KiB.
  const std::string deflatedBulk =
      deflateMessage("{\"type\":\"bulk\",\"pad\":\"" + std::string(kBigMessage, 'x') + "\"}");
  ASSERT_NO_FATAL_FAILURE(start());

  Sample atStart, afterStream;
  std::array<Sample, kBigRounds> afterRound;
  size_t peak = 0;
  bool drawn = false, streamed = false, ended = false;
  double seconds = 0;
  LogCheck check;
  std::vector<RecordedFrame> frames;

  auto sample = [&](Sample& s) {
    client_->onUi([&] {
      s.resident = residentBytes();
      const struct mallinfo2 m = mallinfo2();
      s.inUse = m.uordblks + m.hblkhd;
      s.logBytes = client_->logLabel().text().size();
      s.logCapacity = client_->logLabel().text().capacity();
      s.rows = client_->logLabel().rowCount();
    });
  };
  auto watchPeak = [&] { peak = std::max(peak, residentBytes()); };

  runWhile([&] {
    // Drawn once first, so the window's own buffers are in the baseline.
    drawn = client_->waitPainted(0, false, 30s);
    sample(atStart);

    auto t0 = std::chrono::steady_clock::now();
    conn_->send({generate(chunks, chunkBytes)});
    streamed = waitLogEnds(expectedLine(kMessages - 1) + "\n", 900s, watchPeak);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    sample(afterStream);
    if (!streamed) return;

    // The first round may leave the allocator holding freed room; later rounds must reuse it.
    for (size_t round = 0; round < kBigRounds; ++round) {
      std::vector<Step> steps = bigRound(deflatedBulk);
      const std::string marker = "round " + std::to_string(round);
      steps.push_back(text("{\"type\":\"error\",\"error\":\"" + marker + "\"}"));
      conn_->send(std::move(steps));
      ended = waitLogEnds("[error] " + marker + "\n", 300s, watchPeak);
      sample(afterRound[round]);
      if (!ended) return;
    }
    conn_->send({closeFrame(1000, "soak over")});
    ended = waitLogEnds("read error: websocket: close 1000 (normal): soak over\n", 60s);
    client_->onUi([&] { check = checkLog(client_->logLabel().text(), kMessages); });
    // The answer to the close frame is the client's last frame.
    for (int i = 0; i < 100; ++i) {
      frames = conn_->frames();
      if (!frames.empty() && frames.back().opcode == 8) break;
      std::this_thread::sleep_for(50ms);
    }
  });

  ASSERT_TRUE(drawn) << "the window was never drawn";
  ASSERT_TRUE(streamed) << "the log did not reach the last message";
  ASSERT_TRUE(ended) << "the log did not reach the close line";
  EXPECT_EQ(check.problem, "");
  EXPECT_EQ(check.lines, kMessages);
  std::string trailing;
  for (size_t round = 0; round < kBigRounds; ++round) {
    trailing += bigBinaryLine() + "[error] round " + std::to_string(round) + "\n";
  }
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
      "  resident: start %.1f MiB, after the stream %.1f MiB, peak %.1f MiB\n"
      "  log %.1f MiB (capacity %.1f MiB), %zu rows = %.1f MiB of row index\n"
      "  growth %.1f MiB = %.2f x (log + row index)\n"
      "  in use: start %.1f MiB, after the stream %.1f MiB, after the last round %.1f MiB\n"
      "  resident after each round of %zu MiB messages:",
      kMessages, seconds, static_cast<double>(kMessages) / seconds,
      std::thread::hardware_concurrency(), mib(atStart.resident), mib(afterStream.resident),
      mib(peak), mib(afterStream.logBytes), mib(afterStream.logCapacity), afterStream.rows,
      mib(indexBytes), growth / kMiB, ratio, mib(atStart.inUse), mib(afterStream.inUse),
      mib(afterRound.back().inUse), kBigMessage / kMiB);
  for (const Sample& r : afterRound) std::printf(" %.1f", mib(r.resident));
  std::printf(" MiB\n");

  if (kSanitized) return;
  // The log's string and its row index each grow by doubling, so either may hold up to twice
  // its bytes; 2.5 times covers that and the allocator's slack. The fixed 32 MiB covers what
  // does not scale with the log: the in-process server's buffers and its record of the
  // client's frames, glyph and draw buffers, thread stacks.
  EXPECT_LE(growth, 2.5 * static_cast<double>(afterStream.logBytes + indexBytes) + 32.0 * kMiB);
  // Nothing of the 64 MiB messages may stay in use once they have been shown: a message
  // buffer kept at the largest message's size would hold 64 MiB. What was in use after the
  // stream moves by a few MiB from run to run (up to 5.3 seen), as the server's and the
  // queue's buffers are caught at different moments; 16 MiB leaves room for that and still
  // catches a quarter of one message kept.
  EXPECT_LE(static_cast<double>(afterRound.back().inUse) - static_cast<double>(afterStream.inUse),
            16.0 * kMiB);
  // Resident memory may still keep room that the allocator got back: glibc serves the
  // buffer's doubling steps of up to 32 MiB from a thread's arena once a large block has
  // been freed, and keeps freed arena room below its trim threshold. It comes once, at the
  // first round or a later one, and is then found again: all six rounds, 768 MiB of
  // messages, add no more than three such steps, and at most one round after the first adds
  // more than a trace.
  auto added = [](const Sample& from, const Sample& to) {
    return static_cast<double>(to.resident) - static_cast<double>(from.resident);
  };
  EXPECT_LT(added(afterStream, afterRound.back()), 96.0 * kMiB);
  size_t growingRounds = 0;
  for (size_t round = 1; round < kBigRounds; ++round) {
    if (added(afterRound[round - 1], afterRound[round]) > 4.0 * kMiB) ++growingRounds;
  }
  EXPECT_LE(growingRounds, 1u);
}

}  // namespace
}  // namespace soak
