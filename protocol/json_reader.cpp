#include "protocol/json_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/utf8.h"
#include "protocol/json_scan.h"
#include "protocol/text_writer.h"

namespace protocol::json {

namespace {

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The value of each byte as a hexadecimal digit, or 0xFF for a byte that is none.
constexpr auto kHexValue = [] {
  std::array<uint8_t, 256> t{};
  t.fill(0xFF);
  for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<size_t>(c)] = static_cast<uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[static_cast<size_t>(c)] = static_cast<uint8_t>(c - 'A' + 10);
  return t;
}();

// The four hexadecimal digits at p (p + 4 <= end), or -1.
[[gnu::always_inline]] inline int32_t hex4(const unsigned char* p) {
  const uint32_t a = kHexValue[p[0]], b = kHexValue[p[1]], c = kHexValue[p[2]], d = kHexValue[p[3]];
  // 0xFF in any of them sets a bit above the low four.
  if (((a | b | c | d) & 0xF0) != 0) return -1;
  return static_cast<int32_t>((a << 12) | (b << 8) | (c << 4) | d);
}

// The byte each one-letter escape stands for, or 0 for a letter that is none ('u' is read
// apart).
constexpr auto kSimpleEscape = [] {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['/'] = '/';
  t['b'] = '\b';
  t['f'] = '\f';
  t['n'] = '\n';
  t['r'] = '\r';
  t['t'] = '\t';
  return t;
}();

}  // namespace

Reader::Reader(std::string_view in)
    : p_(reinterpret_cast<const unsigned char*>(in.data())),
      begin_(p_),
      end_(p_ + in.size()),
      validUtf8_(base::isValidUtf8(in)) {}

bool Reader::fail(std::string_view what) {
  if (!failed_) {
    failed_ = true;
    error_ = base::Error("json: " + std::string(what) + " at offset " +
                         std::to_string(static_cast<size_t>(p_ - begin_)));
  }
  return false;
}

bool Reader::failUnexpected() {
  if (p_ == end_) return fail("unexpected end of input");
  char what[32];
  if (*p_ >= 0x20 && *p_ < 0x7F) {
    std::snprintf(what, sizeof what, "invalid character '%c'", *p_);
  } else {
    std::snprintf(what, sizeof what, "invalid byte 0x%02x", *p_);
  }
  return fail(what);
}

bool Reader::expect(char c) { return consume(c) || failUnexpected(); }

bool Reader::readLiteral(std::string_view word) {
  if (static_cast<size_t>(end_ - p_) >= word.size() &&
      std::memcmp(p_, word.data(), word.size()) == 0) {
    p_ += word.size();
    return true;
  }
  // Point at the first byte that differs, for the error's offset.
  for (char w : word) {
    if (p_ == end_ || *p_ != static_cast<unsigned char>(w)) break;
    ++p_;
  }
  return failUnexpected();
}

bool Reader::readNumber(std::string_view& out) {
  const unsigned char* start = p_;
  consume('-');
  if (p_ < end_ && *p_ == '0') {
    ++p_;
  } else if (p_ < end_ && *p_ >= '1' && *p_ <= '9') {
    while (p_ < end_ && isDigit(*p_)) ++p_;
  } else {
    return failUnexpected();
  }
  if (consume('.')) {
    if (p_ == end_ || !isDigit(*p_)) return failUnexpected();
    while (p_ < end_ && isDigit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (!consume('+')) consume('-');
    if (p_ == end_ || !isDigit(*p_)) return failUnexpected();
    while (p_ < end_ && isDigit(*p_)) ++p_;
  }
  out = std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - start));
  return true;
}

// At the backslash. With out null the escape is only checked.
// Inlined into scanRest, its one caller, which it runs for every escape.
[[gnu::always_inline]] inline bool Reader::readEscape(TextWriter* out) {
  ++p_;
  if (p_ == end_) return failUnexpected();
  const unsigned char c = *p_;
  if (c != 'u') {
    const char plain = kSimpleEscape[c];
    if (plain == 0) return fail("invalid escape in string");
    ++p_;
    if (out != nullptr) out->put(plain);
    return true;
  }
  ++p_;
  if (end_ - p_ < 4) return fail("invalid \\u escape");
  const int32_t cp = hex4(p_);
  if (cp < 0) return fail("invalid \\u escape");
  p_ += 4;
  if (out == nullptr) return true;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // A high surrogate joins only with a low one in the escape right after it.
    if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
      const int32_t low = hex4(p_ + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        p_ += 6;
        out->putCodePoint(0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
        return true;
      }
    }
    out->put(base::kReplacementUtf8);
  } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
    out->put(base::kReplacementUtf8);
  } else {
    out->putCodePoint(static_cast<char32_t>(cp));
  }
  return true;
}

bool Reader::scanString(std::string* out, bool* changed) {
  if (!consume('"')) return failUnexpected();
  return scanRest(p_, out, changed);
}

bool Reader::scanRest(const unsigned char* run, std::string* out, bool* changed) {
  // The decoded text is at most as long as the rest of the payload, unless bytes that are
  // not UTF-8 are replaced; room for the usual chat line is made at once.
  const size_t hint = std::min<size_t>(static_cast<size_t>(end_ - run), 512);
  // With changed given, out is written only from the first change on: until then run is
  // still the string's start and nothing is owed to out.
  std::optional<TextWriter> writer;
  if (out != nullptr && changed == nullptr) writer.emplace(*out, hint);
  auto startWriting = [&] {
    if (!writer) {
      writer.emplace(*out, hint);
      *changed = true;
    }
  };
  auto runUpTo = [&](const unsigned char* p) {
    return std::string_view(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
  };
  for (;;) {
    p_ = validUtf8_ ? skipPlainValidStringBytes(p_, end_) : skipPlainStringBytes(p_, end_);
    if (p_ == end_) return fail("unexpected end of input in string");
    const unsigned char c = *p_;
    if (c == '"') {
      if (writer) {
        writer->put(runUpTo(p_));
        writer->finish();
      }
      ++p_;
      return true;
    }
    if (c == '\\') {
      if (out != nullptr) {
        startWriting();
        writer->put(runUpTo(p_));
      }
      if (!readEscape(out != nullptr ? &*writer : nullptr)) return false;
      run = p_;
      continue;
    }
    if (c < 0x20) return fail("invalid control character in string");
    // Non-ASCII text tends to come in runs; stay here while it does.
    do {
      const size_t len = sequenceLength(p_, end_);
      if (len != 0) {
        p_ += len;
        continue;
      }
      if (out != nullptr) {
        startWriting();
        writer->put(runUpTo(p_));
        writer->put(base::kReplacementUtf8);
      }
      run = ++p_;
    } while (p_ < end_ && *p_ >= 0x80);
  }
}

bool Reader::readString(std::string& out) {
  out.clear();
  return scanString(&out, nullptr);
}

bool Reader::finishStringView(const unsigned char* start, std::string& scratch,
                              std::string_view& out, bool* viewsScratch) {
  bool changed = false;
  if (!scanRest(start, &scratch, &changed)) return false;
  if (viewsScratch != nullptr) *viewsScratch = changed;
  if (changed) {
    out = scratch;
  } else {
    out =
        std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - 1 - start));
  }
  return true;
}

bool Reader::readRawString(std::string_view& out) {
  const unsigned char* start = nullptr;
  if (!readPlainString(start, out)) return false;
  if (start == nullptr) return true;
  if (!scanRest(start, nullptr, nullptr)) return false;
  out = std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - 1 - start));
  return true;
}

bool Reader::skipValue(int depth) {
  // The closing bracket of every open container, innermost last: the nesting lives here
  // and not on the call stack, however deep the input goes.
  std::string open;
  for (;;) {
    // A value is expected here.
    skipWhitespace();
    switch (peek()) {
      case '{':
      case '[': {
        if (depth + static_cast<int>(open.size()) > kMaxDepth) {
          return fail("exceeded max depth");
        }
        const char close = peek() == '{' ? '}' : ']';
        ++p_;
        open.push_back(close);
        skipWhitespace();
        if (consume(close)) {
          open.pop_back();
          break;
        }
        if (close == '}') {
          if (!scanString(nullptr, nullptr)) return false;
          skipWhitespace();
          if (!expect(':')) return false;
        }
        continue;
      }
      case '"':
        if (!scanString(nullptr, nullptr)) return false;
        break;
      case 't':
        if (!readLiteral("true")) return false;
        break;
      case 'f':
        if (!readLiteral("false")) return false;
        break;
      case 'n':
        if (!readLiteral("null")) return false;
        break;
      default: {
        std::string_view number;
        if (!readNumber(number)) return false;
        break;
      }
    }
    // A value has ended: close containers until one goes on with another value.
    for (;;) {
      if (open.empty()) return true;
      skipWhitespace();
      if (consume(open.back())) {
        open.pop_back();
        continue;
      }
      if (!expect(',')) return false;
      if (open.back() == '}') {
        skipWhitespace();
        if (!scanString(nullptr, nullptr)) return false;
        skipWhitespace();
        if (!expect(':')) return false;
      }
      break;
    }
  }
}

}  // namespace protocol::json
