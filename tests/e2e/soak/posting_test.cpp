// Posting under load: while the server streams chat messages with pings between them, ten
// thousand posts go out through the window's entry. Every post must reach the server intact
// and in order, every ping must get its pong with its payload and in order, the echo lines
// must follow the posts, and the log must still hold every streamed message once.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "protocol/json_codec.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/soak/capture_stdout.h"
#include "tests/e2e/soak/soak_fixture.h"
#include "tests/e2e/soak/stream_plan.h"
#include "window/submit.h"

namespace soak {
namespace {

using namespace testsupport;

// Under the sanitizers every step is several times slower, so they post and stream less.
constexpr size_t kPosts = kSanitized ? 2'000 : 10'000;
// The stream goes on in blocks of this many messages, a pause between them, until the last
// post has reached the server; the posts never run without load.
constexpr size_t kBlockMessages = 1000;
constexpr auto kBlockPause = 10ms;
// Posts handed to the entry per turn of the UI loop, as key presses queued between two frames
// are; one per frame would take the display's frame rate into the figure.
constexpr size_t kPostsPerTurn = 25;
// The last posts are typed with real key presses; typing is slow, so they are few.
constexpr size_t kTyped = 10;

// The text of post i: mostly short, some with characters the JSON text escapes, and some
// long enough that their compressed form needs two frames.
std::string postBody(size_t i) {
  if (i >= kPosts - kTyped) return "typed " + std::to_string(i);
  std::string body = "post " + std::to_string(i);
  if (i % 100 == 42) {
    uint32_t x = static_cast<uint32_t>(i) * 2654435761u + 1;
    body += ' ';
    for (int n = 0; n < 9000; ++n) {
      x = x * 1664525u + 1013904223u;
      body += static_cast<char>('a' + (x >> 24) % 26);
    }
  } else if (i % 7 == 3) {
    body += " <a href=\"x\">&amp;</a> \\ caf\xC3\xA9";
  }
  return body;
}

using guitest::encoded;

TEST_F(LoadTest, TenThousandPostsWhileTheServerStreamsArriveIntactAndNoPongIsLost) {
  CaptureStdout out;
  ASSERT_NO_FATAL_FAILURE(start());

  bool posted = false, typedOk = true, streamed = false, ended = false;
  std::atomic<bool> postsDone{false};
  size_t chunks = 0, blocksAfterPosts = 0;
  size_t pongsBeforePosting = 0, pongsAfterPosting = 0, messagesStreamed = 0;
  double seconds = 0;
  LogCheck check;
  std::vector<RecordedFrame> frames;

  runWhile([&] {
    std::thread feeder([&] {
      const size_t block = chunksFor(kBlockMessages);
      while (!postsDone || blocksAfterPosts == 0) {
        if (postsDone) ++blocksAfterPosts;
        conn_->send({generate(block, [first = chunks](size_t i) { return chunkBytes(first + i); }),
                     wait(kBlockPause)});
        chunks += block;
        conn_->waitScriptDone(60s);
      }
    });
    // The stream is under way (its first pong is back) before the first post.
    conn_->waitFrames(2, 10s);
    pongsBeforePosting = pongPayloads(conn_->frames()).size();
    auto t0 = std::chrono::steady_clock::now();
    // Most posts go in as a key press puts them: the entry holds the text and its submit
    // path runs on the UI thread, between the loop's other work.
    for (size_t i = 0; i < kPosts - kTyped; i += kPostsPerTurn) {
      client_->onUi([&] {
        for (size_t j = i; j < std::min(i + kPostsPerTurn, kPosts - kTyped); ++j) {
          client_->msgBox().setText(postBody(j));
          client_->pressReturn();
        }
      });
    }
    // The last ones are typed into the window and sent with Return.
    guitest::XClient x(xvfb_.display());
    auto w = x.waitMapped(guitest::kTitle);
    auto xdo = [&](const std::string& args) {
      return guitest::run(xvfb_.display(), "xdotool " + args) == 0;
    };
    typedOk = w && xdo("windowfocus --sync " + std::to_string(w->id)) && xdo("key Tab");
    for (size_t i = kPosts - kTyped; typedOk && i < kPosts; ++i) {
      typedOk = xdo("type --delay 5 '" + postBody(i) + "'") && xdo("key Return");
    }
    // Every post has reached the server (the subscribe request comes first).
    for (int tries = 0; tries < 600 && !posted; ++tries) {
      posted = conn_->messages().size() >= 1 + kPosts;
      if (!posted) std::this_thread::sleep_for(50ms);
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    pongsAfterPosting = pongPayloads(conn_->frames()).size();
    postsDone = true;
    feeder.join();
    messagesStreamed = chunks / chunksFor(kBlockMessages) * kBlockMessages;
    streamed = waitLogEnds(expectedLine(messagesStreamed - 1) + "\n", 900s);
    conn_->send({closeFrame(1000, "posts over")});
    ended = waitLogEnds("read error: websocket: close 1000 (normal): posts over\n", 60s);
    client_->onUi([&] { check = checkLog(client_->logLabel().text(), messagesStreamed); });
    for (int i = 0; i < 100; ++i) {
      frames = conn_->frames();
      if (!frames.empty() && frames.back().opcode == 8) break;
      std::this_thread::sleep_for(50ms);
    }
  });
  const std::string echoed = out.finish();

  ASSERT_TRUE(typedOk) << "xdotool could not type into the window";
  ASSERT_TRUE(posted) << "not every post reached the server";
  EXPECT_GT(blocksAfterPosts, 0u) << "the stream ended before the posts did: no load";
  EXPECT_GT(pongsAfterPosting, pongsBeforePosting) << "no ping came while posting";
  std::printf(
      "posting: %zu posts in %.2f s = %.0f posts/s while streaming; %zu pongs meanwhile; %zu "
      "messages streamed in all\n",
      kPosts, seconds, static_cast<double>(kPosts) / seconds,
      pongsAfterPosting - pongsBeforePosting, messagesStreamed);

  // The posts, byte for byte, in order; each one compressed as the handshake asked.
  std::vector<RecordedMessage> messages;
  for (const RecordedFrame& f : frames) ASSERT_TRUE(f.masked) << "an unmasked client frame";
  {
    std::optional<RecordedMessage> cur;
    for (const RecordedFrame& f : frames) {
      if (f.opcode >= 8) continue;
      if (!cur) cur = RecordedMessage{f.opcode, f.rsv1, {}, true};
      cur->data += f.payload;
      if (!f.fin) continue;
      if (cur->compressed) {
        auto inflated = inflateMessage(cur->data);
        cur->inflated = inflated.has_value();
        if (inflated) cur->data = std::move(*inflated);
      }
      messages.push_back(std::move(*cur));
      cur.reset();
    }
  }
  ASSERT_EQ(messages.size(), 1 + kPosts);
  std::string expectedEcho = "sent: {\"type\":\"subscribe\",\"count\":100}\n";
  for (size_t i = 0; i < kPosts; ++i) {
    const RecordedMessage& m = messages[1 + i];
    const std::string want = encoded(window::postRequest(postBody(i)));
    expectedEcho += "sent: " + want + "\n";
    ASSERT_TRUE(m.opcode == 1 && m.compressed && m.inflated) << "post " << i;
    ASSERT_EQ(m.data, want) << "post " << i;
    auto decoded = protocol::decodeMessage(m.data);
    ASSERT_TRUE(decoded && decoded->Type == "post" && decoded->Message) << "post " << i;
    ASSERT_EQ(decoded->Message->Body, postBody(i)) << "post " << i;
  }
  EXPECT_GT(std::count_if(frames.begin(), frames.end(), [](auto& f) { return f.opcode == 0; }), 0)
      << "no post needed a second frame";
  EXPECT_TRUE(echoed == expectedEcho) << "the echo lines differ from the posts";

  // Every ping, those that came while posting included, got its pong, in order.
  const std::vector<std::string> pings = pingPayloads(chunks);
  const std::vector<std::string> pongs = pongPayloads(frames);
  EXPECT_EQ(pongs.size(), pings.size());
  EXPECT_TRUE(pongs == pings) << "the pongs do not answer the pings one for one, in order";

  ASSERT_TRUE(streamed) << "the log did not reach the last message";
  ASSERT_TRUE(ended) << "the log did not reach the close line";
  EXPECT_EQ(check.problem, "");
  EXPECT_EQ(check.lines, messagesStreamed);
  EXPECT_EQ(check.trailing, "read error: websocket: close 1000 (normal): posts over\n");
}

}  // namespace
}  // namespace soak
