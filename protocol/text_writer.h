#pragma once

// Writing text into a std::string through a raw cursor, for the JSON writer and for the
// reader's decoded strings: the string is kept longer than the text, so that a piece, or a
// whole block whose kept length is not known yet, is stored after one check for room instead
// of the string's own bookkeeping on every append; finish() cuts the string to the text.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace protocol::json {

class TextWriter {
 public:
  // Writes out from its start, with room for hint bytes to begin with.
  TextWriter(std::string& out, size_t hint) : out_(out) {
    out_.resize(hint);
    w_ = out_.data();
    end_ = w_ + out_.size();
  }
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  // Room for n more bytes at the cursor.
  void ensure(size_t n) {
    if (static_cast<size_t>(end_ - w_) < n) grow(n);
  }
  // Loops copy the cursor into a local and hand it back, since a member would be reloaded
  // after every byte stored.
  char* take() const { return w_; }
  void give(char* w) { w_ = w; }
  // The cursor with room for n more bytes behind it, for a loop holding it at w. Out of line,
  // so that the loops and appends around it stay small enough to be inlined.
  [[gnu::noinline]] char* room(char* w, size_t n) {
    w_ = w;
    ensure(n);
    return w_;
  }
  const char* limit() const { return end_; }

  // For text of known size; these ensure their room themselves.
  void put(std::string_view s) {
    ensure(s.size());
    std::memcpy(w_, s.data(), s.size());
    w_ += s.size();
  }
  void put(char c) {
    ensure(1);
    *w_++ = c;
  }
  // The UTF-8 form of c (at most U+10FFFF, not a surrogate).
  void putCodePoint(char32_t c) {
    ensure(4);
    w_ += base::writeUtf8(w_, c);
  }

  void finish() { out_.resize(static_cast<size_t>(w_ - out_.data())); }

 private:
  [[gnu::noinline]] void grow(size_t n) {
    const size_t used = static_cast<size_t>(w_ - out_.data());
    out_.resize(std::max(out_.size() * 2, used + n));
    w_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

  std::string& out_;
  char* w_;
  char* end_;
};

}  // namespace protocol::json
