#pragma once

// A strict RFC 8259 reader over one payload, for the record decoder to drive: it reads
// one token at a time and skips whole values it has no use for. Every call returns false
// on failure, and the first failure's text is kept for the caller to return.

#include <cstring>
#include <string>
#include <string_view>

#include "base/result.h"
#include "protocol/json_scan.h"

namespace protocol::json {

class TextWriter;

// Objects and arrays nest at most this deep; the outermost value counts as level 1.
inline constexpr int kMaxDepth = 10000;

class Reader {
 public:
  explicit Reader(std::string_view in);

  void skipWhitespace() {
    // Every whitespace byte is at most a space: one comparison settles the common case.
    while (p_ < end_ && *p_ <= ' ' && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
      ++p_;
    }
  }
  bool atEnd() const { return p_ == end_; }
  // The next byte, or 0 at the end (0 starts no JSON token, so it always fails).
  char peek() const { return p_ < end_ ? static_cast<char>(*p_) : '\0'; }

  // Consumes c, or fails.
  bool expect(char c);
  // Consumes c when it comes next.
  bool consume(char c) {
    if (p_ < end_ && *p_ == static_cast<unsigned char>(c)) {
      ++p_;
      return true;
    }
    return false;
  }

  // Consumes bytes when they come next, and nothing otherwise; never fails.
  template <size_t M>
  bool consumeBytes(const char (&bytes)[M]) {
    constexpr size_t n = M - 1;
    if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, bytes, n) != 0) return false;
    p_ += n;
    return true;
  }

  // The bytes from the position on, for a caller that reads a token of a layout it knows by
  // itself; advance(n) then moves past n of them.
  std::string_view rest() const {
    return {reinterpret_cast<const char*>(p_), static_cast<size_t>(end_ - p_)};
  }
  void advance(size_t n) { p_ += n; }

  // A string at the current position with its escapes undone: surrogate pairs joined, and
  // U+FFFD for each byte that starts no valid UTF-8 sequence and each unpaired surrogate.
  bool readString(std::string& out);
  // The same, but when the string needs no change the result views the payload itself and
  // scratch is untouched; otherwise it views scratch, and *viewsScratch (when given) is set.
  bool readStringView(std::string& scratch, std::string_view& out, bool* viewsScratch = nullptr) {
    return readStringView([&]() -> std::string& { return scratch; }, out, viewsScratch);
  }
  // readStringView asking for the scratch string (getScratch() returns a std::string&) only
  // once the string turns out to need a change.
  template <class GetScratch>
  bool readStringView(GetScratch&& getScratch, std::string_view& out, bool* viewsScratch) {
    const unsigned char* start = nullptr;
    if (!readPlainString(start, out)) return false;
    if (start != nullptr) return finishStringView(start, getScratch(), out, viewsScratch);
    if (viewsScratch != nullptr) *viewsScratch = false;
    return true;
  }
  // A string's raw bytes between the quotes, escapes left as written (but checked).
  bool readRawString(std::string_view& out);
  // A number token, checked against the grammar.
  bool readNumber(std::string_view& out);
  // The literal word (true, false or null).
  bool readLiteral(std::string_view word);
  // Skips one whole value; depth is the level an object or array here would have.
  bool skipValue(int depth);

  bool fail(std::string_view what);
  const base::Error& error() const { return error_; }

 private:
  bool failUnexpected();
  const unsigned char* skipPlain(const unsigned char* p) const {
    return validUtf8_ ? skipPlainValidStringBytes(p, end_) : skipPlainStringBytes(p, end_);
  }
  // The common case of a string, inline: at the opening quote, the bytes up to the first one
  // that needs attention. When that is the closing quote, out views the string, start is
  // null and the string is read; otherwise start is the first byte of the string and the
  // position is at the byte that needs attention. Fails only without an opening quote.
  bool readPlainString(const unsigned char*& start, std::string_view& out) {
    if (p_ == end_ || *p_ != '"') return failUnexpected();
    start = p_ + 1;
    p_ = skipPlain(start);
    if (p_ != end_ && *p_ == '"') {
      out = std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - start));
      ++p_;
      start = nullptr;
    }
    return true;
  }
  // The rest of readStringView after readPlainString stopped short of the end.
  bool finishStringView(const unsigned char* start, std::string& scratch, std::string_view& out,
                        bool* viewsScratch);
  // At the opening quote; see scanRest.
  bool scanString(std::string* out, bool* changed);
  // Inside a string whose text starts at run, with the bytes from run to the position
  // unchanged: reads on to the closing quote. With changed set, out stays unused until the
  // first byte that the decoded text does not hold unchanged, and *changed then tells so.
  bool scanRest(const unsigned char* run, std::string* out, bool* changed);
  bool readEscape(TextWriter* out);

  const unsigned char* p_;
  const unsigned char* begin_;
  const unsigned char* end_;
  // Whether the whole payload is valid UTF-8 (the common case), so that string scans pass over
  // its non-ASCII bytes without decoding them. Checked once up front by base::isValidUtf8:
  // thirty-two bytes at a time where the CPU has AVX2, else eight ASCII bytes at a time.
  bool validUtf8_;
  bool failed_ = false;
  base::Error error_;
};

}  // namespace protocol::json
