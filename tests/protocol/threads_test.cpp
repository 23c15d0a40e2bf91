// The codec keeps no state between calls: the sending thread encodes while the reader task
// decodes, and a deep payload is skipped without a deep call stack.

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

#include "protocol/json_codec.h"

namespace protocol {
namespace {

TEST(CodecThreads, EncodeAndDecodeAtTheSameTime) {
  jsonMessage post;
  post.Type = "post";
  post.Message = chatMessage{};
  post.Message->Body = "a<b & c>d \xE2\x80\xA8 \xFF";
  const std::string expected =
      R"({"type":"post","message":{"time":"0001-01-01T00:00:00Z","body":"a\u003cb \u0026 c\u003ed \u2028 \ufffd"}})";
  const std::string incoming =
      R"({"TYPE":"messages","messages":[{"id":"1","time":"2024-05-01T13:45:07.5+02:00","body":"hi"},null]})";

  bool encodedOk = true;
  std::thread sender([&] {
    for (int i = 0; i < 2000; ++i) {
      base::Result<std::string> s = encodeMessage(post);
      encodedOk = encodedOk && s.ok() && *s == expected;
    }
  });
  bool decodedOk = true;
  for (int i = 0; i < 2000; ++i) {
    base::Result<jsonMessage> m = decodeMessage(incoming);
    decodedOk = decodedOk && m.ok() && m->Type == "messages" && m->Messages.size() == 2 &&
                m->Messages[0].Body == "hi" && m->Messages[0].Time.offsetSeconds == 7200;
  }
  sender.join();
  EXPECT_TRUE(encodedOk);
  EXPECT_TRUE(decodedOk);
}

struct DeepRun {
  std::string payload;
  bool ok = false;
};

void* decodeDeep(void* arg) {
  auto* run = static_cast<DeepRun*>(arg);
  run->ok = decodeMessage(run->payload).ok();
  return nullptr;
}

// Runs the decode on a thread whose stack a parser recursing once per level would overflow.
bool decodeOnSmallStack(std::string payload) {
  DeepRun run{std::move(payload)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  EXPECT_EQ(pthread_create(&t, &attr, decodeDeep, &run), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  return run.ok;
}

TEST(CodecThreads, DeepNestingNeedsNoDeepStack) {
  EXPECT_TRUE(decodeOnSmallStack(R"({"x":)" + std::string(9999, '[') + std::string(9999, ']') +
                                 R"(,"type":"t"})"));
  // The envelope, "message" and 9998 levels of objects: 10000 in all.
  std::string objects;
  for (int i = 0; i < 9997; ++i) objects += R"({"a":)";
  objects += "{}" + std::string(9997, '}');
  EXPECT_TRUE(decodeOnSmallStack(R"({"message":{"body":"b","x":)" + objects + "}}"));
  EXPECT_FALSE(decodeOnSmallStack(R"({"x":)" + std::string(2'000'000, '[')));
}

}  // namespace
}  // namespace protocol
