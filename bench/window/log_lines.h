#pragma once

// Lines of about 80 bytes like those of a chat log, for the log view's benchmarks: ASCII
// lines, and mixed-script lines made of random picks of words in Latin with accents, CJK,
// Hangul, Arabic and emoji (ZWJ sequences, skin tones, flags), so that no two lines are alike
// and no cache of whole lines can help.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace windowbench {

// A line of 80 bytes with the newline, different for every i.
inline std::string logLine(size_t i) {
  std::string line = "2026-12-21 10:00:00 user" + std::to_string(i % 97) + ": message number " +
                     std::to_string(i) + " with some words";
  line.resize(79, '.');
  line += '\n';
  return line;
}

// Words of one script each; the emoji include sequences that must never be split.
inline constexpr std::string_view kMixedWords[] = {
    // Latin, with and without accents
    "h\xC3\xA9llo",
    "w\xC3\xB6rld",
    "gar\xC3\xA7on",
    "na\xC3\xAFve",
    "d\xC3\xAD"
    "a",
    "\xC3\xBC"
    "ber",
    "cr\xC3\xA8me",
    "r\xC3\xA9sum\xC3\xA9",
    "chat",
    "message",
    "reader",
    "Stra\xC3\x9F"
    "e",
    "\xC5\x81\xC3\xB3"
    "d\xC5\xBA",
    "\xC3\xA5r",
    // CJK and kana
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
    "\xE4\xB8\xAD\xE6\x96\x87",
    "\xE6\xBC\xA2\xE5\xAD\x97",
    "\xE6\x9D\xB1\xE4\xBA\xAC",
    "\xE4\xBD\xA0\xE5\xA5\xBD",
    "\xE4\xB8\x96\xE7\x95\x8C",
    "\xE3\x81\x82\xE3\x82\x8A\xE3\x81\x8C\xE3\x81\xA8\xE3\x81\x86",
    "\xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\xE3\x83\x8A",
    // Hangul
    "\xEC\x95\x88\xEB\x85\x95\xED\x95\x98\xEC\x84\xB8\xEC\x9A\x94",
    "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",
    "\xEC\x84\x9C\xEC\x9A\xB8",
    "\xEC\xB1\x84\xED\x8C\x85",
    // Arabic
    "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",
    "\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9",
    "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",
    "\xD9\x83\xD8\xAA\xD8\xA7\xD8\xA8",
    "\xD8\xB4\xD9\x83\xD8\xB1\xD8\xA7",
    // Emoji: a woman technologist (ZWJ), a family (ZWJ), thumbs up with a skin tone, the
    // rainbow flag (VS16 + ZWJ), an astronaut with a skin tone (ZWJ), a grinning face, a red
    // heart with VS16, a waving hand with a skin tone, a national flag
    "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F"
    "\x91\xA6",
    "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
    "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88",
    "\xF0\x9F\xA7\x91\xF0\x9F\x8F\xBF\xE2\x80\x8D\xF0\x9F\x9A\x80",
    "\xF0\x9F\x98\x80",
    "\xE2\x9D\xA4\xEF\xB8\x8F",
    "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBB",
    "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5",
};

// Random words of kMixedWords separated by spaces, exactly bytes long (padded with dots).
inline std::string mixedWords(std::mt19937_64& random, size_t bytes) {
  constexpr size_t kWords = sizeof kMixedWords / sizeof kMixedWords[0];
  std::string s;
  for (;;) {
    std::string_view word = kMixedWords[random() % kWords];
    if (s.size() + word.size() + 1 > bytes) break;
    s += word;
    s += ' ';
  }
  s.resize(bytes, '.');
  return s;
}

// Mixed-script lines of 80 bytes with the newline, the i-th always the same.
class MixedLines {
 public:
  explicit MixedLines(uint64_t seed = 1) : random_(seed) {}
  std::string next() {
    std::string line = "2026-12-21 10:00:00 user" + std::to_string(count_ % 97) + ": ";
    ++count_;
    line += mixedWords(random_, 79 - line.size());
    line += '\n';
    return line;
  }

 private:
  std::mt19937_64 random_;
  size_t count_ = 0;
};

}  // namespace windowbench
