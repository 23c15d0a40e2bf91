// A post far larger than any other leaves nothing of its size behind: once it has gone out
// and the entry is empty, resident memory is back where it was, so memory grows with the log
// and not with the largest thing the user ever sent.

#include <gtest/gtest.h>

#include <cstdio>

#include "protocol/json_codec.h"
#include "tests/e2e/soak/capture_stdout.h"
#include "tests/e2e/soak/chat_client.h"
#include "tests/e2e/soak/soak_fixture.h"
#include "window/submit.h"

namespace soak {
namespace {

constexpr size_t kMiB = 1024 * 1024;
// Smaller under the sanitizers, where the memory bound is not checked.
constexpr size_t kLargePost = (kSanitized ? 8 : 64) * kMiB;

TEST_F(LoadTest, ALargePostLeavesNoBufferOfItsSizeBehind) {
  CaptureStdout out;
  ASSERT_NO_FATAL_FAILURE(start());
  size_t before = 0, after = 0;
  bool sent = false, drawn = false, drawnEmpty = false;
  std::vector<testsupport::RecordedFrame> frames;

  runWhile([&] {
    // Drawn once first, so that the window's own buffers are in the baseline.
    drawn = client_->waitPainted(0, false, 30s);
    client_->onUi([&] { before = residentBytes(); });
    size_t entryPaints = 0;
    // Made and handed over on the UI thread, so that nothing of it stays with the driver.
    client_->onUi([&] {
      std::string text;
      text.reserve(kLargePost + 16);  // one allocation, not the steps of growing it
      for (size_t i = 0; text.size() < kLargePost; ++i)
        text += "word" + std::to_string(i % 1000) + ' ';
      text.resize(kLargePost);
      client_->msgBox().setText(std::move(text));
      client_->pressReturn();  // sends, then empties the entry
      entryPaints = client_->entryPaints();
    });
    sent = conn_->waitFrames(2, 60s);
    for (int i = 0; i < 600 && sent; ++i) {
      frames = conn_->frames();
      if (frames.back().fin) break;
      std::this_thread::sleep_for(50ms);
    }
    // Measured once the entry has drawn itself empty.
    drawnEmpty = client_->waitPainted(entryPaints, true, 30s);
    client_->onUi([&] { after = residentBytes(); });
  });
  out.finish();

  ASSERT_TRUE(drawn) << "the window was never drawn";
  ASSERT_TRUE(sent) << "the post did not reach the server";
  ASSERT_TRUE(drawnEmpty) << "the entry was not drawn again once emptied";
  size_t wire = 0;
  for (const auto& f : frames) wire += f.payload.size();
  std::printf(
      "large post of %zu MiB (%.1f MiB compressed): resident before %.1f MiB, after %.1f MiB\n",
      kLargePost / kMiB, static_cast<double>(wire) / kMiB, static_cast<double>(before) / kMiB,
      static_cast<double>(after) / kMiB);
  if (kSanitized) return;  // shadow memory and quarantine make resident memory meaningless
  // A buffer kept at the post's size would add 64 MiB; what may remain is the compressed
  // post's trace (the in-process server's record of it, TLS buffers) and allocator slack.
  EXPECT_LT(static_cast<double>(after) - static_cast<double>(before), 16.0 * kMiB);
}

}  // namespace
}  // namespace soak
