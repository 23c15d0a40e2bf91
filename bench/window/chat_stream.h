#pragma once

// The chat messages the real-window benchmarks stream to the client: frames of a message
// with a fixed time, and ASCII bodies of exactly 80 bytes (the mixed-script ones are
// mixedWords, log_lines.h).

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "bench/window/log_lines.h"
#include "tests/support/scripted_server.h"

namespace windowbench {

// The frame of chat message i with body, at a fixed time.
inline std::string chatMessageFrame(size_t i, const std::string& body) {
  return testsupport::frameBytes(
      {.payload = R"({"type":"message","message":{"id":")" + std::to_string(i) +
                  R"(","time":"2024-05-01T12:30:45.123456789+02:00","body":")" + body + R"("}})"});
}

// An ASCII body of exactly 80 bytes that varies with i, words separated by spaces.
inline std::string asciiBody(size_t i) {
  static const char* kWords[] = {"lorem",  "ipsum",  "dolor",   "sit",  "amet",  "chat",
                                 "reader", "native", "message", "wire", "frame", "log"};
  std::string s = std::to_string(i) + " ";
  for (size_t w = i; s.size() < 80; ++w) {
    s += kWords[w % 12];
    s += ' ';
  }
  s.resize(80);
  return s;
}

// The log line that each message of a stream makes: its time in brackets, a space, the
// body and a newline.
inline constexpr size_t kStreamLineBytes = 28 + 80 + 1;

// The frames of a stream of messages with 80-byte bodies, ASCII or mixed-script words, the
// same at every call.
inline std::vector<std::string> streamFrames(bool mixed, size_t messages) {
  std::vector<std::string> frames;
  frames.reserve(messages);
  std::mt19937_64 random(3);
  for (size_t i = 0; i < messages; ++i)
    frames.push_back(chatMessageFrame(i, mixed ? mixedWords(random, 80) : asciiBody(i)));
  return frames;
}

// What the server sends of a stream: its frames, then a close frame; it waits for the answer
// to that (the client's second frame, after its subscribe request) and ends the connection.
inline std::vector<testsupport::Step> streamThenClose(const std::vector<std::string>& frames) {
  using namespace testsupport;
  return {generate(frames.size(), [&frames](size_t i) { return frames[i]; }), closeFrame(1000),
          waitFrames(2), fin()};
}

}  // namespace windowbench
