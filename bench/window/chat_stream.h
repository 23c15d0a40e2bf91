#pragma once

// The chat messages the real-window benchmarks stream to the client: frames of a message
// with a fixed time, and ASCII bodies of exactly 80 bytes (the mixed-script ones are
// mixedWords, log_lines.h).

#include <cstddef>
#include <string>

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

}  // namespace windowbench
