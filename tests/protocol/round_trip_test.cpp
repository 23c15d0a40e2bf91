// Property: any envelope the client could build survives encoding and decoding, with only
// the bytes that are not UTF-8 replaced.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "base/utf8.h"
#include "protocol/json_codec.h"

namespace protocol {
namespace {

// U+FFFD for every byte at which no well-formed sequence begins, by the table of
// well-formed byte sequences in the Unicode standard (written apart from base/utf8).
std::string repairUtf8(std::string_view s) {
  // One row of the table: a range for the lead byte, a range for the second byte and the sequence
  // length. The second range is narrower after E0, ED, F0 and F4, which excludes overlong forms,
  // surrogates and values past U+10FFFF. Lead bytes such as C0 or FF appear in no row, so they
  // leave length at 0.
  struct Form {
    unsigned char lead_lo, lead_hi, second_lo, second_hi;
    int length;
  };
  static const Form kForms[] = {
      {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
      {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
      {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    int length = 0;
    for (const Form& f : kForms) {
      // The lead ranges do not overlap, so the first row that matches settles the outcome and each
      // path below leaves the loop.
      if (b(i) < f.lead_lo || b(i) > f.lead_hi) continue;
      if (f.length == 1) {
        length = 1;
        break;
      }
      // The size test must come first, as it keeps b(i + 1) from reading past the end of a cut
      // sequence.
      if (i + f.length > s.size() || b(i + 1) < f.second_lo || b(i + 1) > f.second_hi) break;
      bool tail = true;
      for (int k = 2; k < f.length; ++k) tail = tail && (b(i + k) & 0xC0) == 0x80;
      if (tail) length = f.length;
      break;
    }
    if (length == 0) {
      // Only one byte is consumed, so the next one is tried as a lead in its own right. E2 82 78
      // gives a replacement for E2, another for 82, which no row accepts as a lead, and then a
      // plain "x".
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, length));
      i += length;
    }
  }
  return out;
}

// Builds random input from a single engine, so every draw shifts the ones after it. Adding or
// reordering a call changes all later envelopes for the same seed.
class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  // Both ends are included, and lo must not exceed hi.
  int64_t between(int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng_);
  }

  // Bytes of every kind: noise, ASCII, characters that need escaping, valid UTF-8 of every
  // length, the JavaScript line separators and sequences cut short.
  std::string text() {
    std::string s;
    const int64_t n = between(0, 40);
    for (int64_t i = 0; i < n; ++i) {
      switch (between(0, 6)) {
        case 0:
          s.push_back(static_cast<char>(between(0, 255)));
          break;
        case 1:
          s.push_back(static_cast<char>(between(0x20, 0x7E)));
          break;
        case 2:
          // The literal holds 14 characters, so 13 is the last index before its terminator. A
          // change to the list needs the same change to the bound.
          s.push_back("\"\\<>&/\x7F\b\t\n\f\r\x01\x1F"[between(0, 13)]);
          break;
        case 3: {
          char32_t c;
          // Surrogates have no valid UTF-8 form, so they are drawn again.
          do {
            c = static_cast<char32_t>(between(0x80, 0x10FFFF));
          } while (c >= 0xD800 && c <= 0xDFFF);
          base::appendUtf8(s, c);
          break;
        }
        case 4:
          s += between(0, 1) ? "\xE2\x80\xA8" : "\xE2\x80\xA9";
          break;
        case 5: {
          std::string full;
          // This range takes three bytes per character, so keeping one or two leaves it
          // incomplete. The piece appended next may happen to complete it, which is why the
          // expected text is computed from the whole string and not per piece.
          base::appendUtf8(full, static_cast<char32_t>(between(0x800, 0xD7FF)));
          s += full.substr(0, static_cast<size_t>(between(1, 2)));
          break;
        }
        default:
          s += "abcdefghij";
      }
    }
    return s;
  }

  // A valid time, and the text it must be written as.
  std::pair<TimeValue, std::string> time() {
    // One draw in ten is the default value, which random dates would hardly ever hit.
    if (between(0, 9) == 0) return {TimeValue{}, "0001-01-01T00:00:00Z"};
    const int64_t year = between(0, 9999);
    const int month = static_cast<int>(between(1, 12));
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    const int day = static_cast<int>(between(1, days));
    const int hour = static_cast<int>(between(0, 23));
    const int minute = static_cast<int>(between(0, 59));
    const int second = static_cast<int>(between(0, 59));
    int32_t nanos = 0;
    switch (between(0, 3)) {
      case 0:
        break;
      case 1:
        // Whole milliseconds leave at least six trailing zeros for the formatter to trim.
        nanos = static_cast<int32_t>(between(1, 999) * 1'000'000);
        break;
      default:
        nanos = static_cast<int32_t>(between(1, 999'999'999));
    }
    const int32_t offsetMinutes =
        between(0, 2) == 0 ? 0 : static_cast<int32_t>(between(-1439, 1439));

    // Days since 0001-01-01, counted with the leap-year rule directly.
    auto floorDiv = [](int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); };
    // Counts the full years before this one. Year 0 makes y = -1, where floorDiv gives -1 for each
    // divisor, so the sum is -365 - 1 + 1 - 1 = -366 days, the length of leap year 0. Plain
    // division would round towards zero and lose the leap day.
    const int64_t y = year - 1;
    int64_t dayCount = 365 * y + floorDiv(y, 4) - floorDiv(y, 100) + floorDiv(y, 400);
    for (int m = 1; m < month; ++m) dayCount += kDays[m - 1] + (m == 2 && leap ? 1 : 0);
    dayCount += day - 1;
    TimeValue t;
    // The fields drawn above are the local clock, so the offset is subtracted to reach the UTC
    // instant. That instant may fall just outside years 0 to 9999 while the local year, the one
    // written, stays inside.
    t.seconds = dayCount * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60;
    t.nanos = nanos;
    t.offsetSeconds = offsetMinutes * 60;

    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(year),
                          month, day, hour, minute, second);
    std::string text(buf, static_cast<size_t>(n));
    if (nanos != 0) {
      // Padding to nine digits keeps the leading zeros: 5000000 becomes ".005000000" and is
      // trimmed to ".005". A nonzero value has a nonzero digit, so trimming stops before the
      // point.
      std::snprintf(buf, sizeof buf, ".%09d", nanos);
      std::string frac = buf;
      while (frac.back() == '0') frac.pop_back();
      text += frac;
    }
    if (offsetMinutes == 0) {
      text += "Z";
    } else {
      // The sign is split off first so both parts print as positive numbers: -90 gives "-01:30".
      const int32_t a = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
      std::snprintf(buf, sizeof buf, "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', a / 60, a % 60);
      text += buf;
    }
    return {t, text};
  }

  // Overwrites *timeText with the expected text of this record's time, so the caller must compare
  // it before making the next record.
  chatMessage record(std::string* timeText) {
    chatMessage r;
    // Forces an empty id in a third of the records, to cover the member being left out.
    r.Id = between(0, 2) == 0 ? "" : text();
    auto [t, s] = time();
    r.Time = t;
    *timeText = s;
    r.Body = text();
    return r;
  }

 private:
  std::mt19937_64 rng_;
};

void expectRepaired(const chatMessage& got, const chatMessage& sent) {
  EXPECT_EQ(got.Id, repairUtf8(sent.Id));
  EXPECT_EQ(got.Body, repairUtf8(sent.Body));
  EXPECT_EQ(got.Time.seconds, sent.Time.seconds);
  EXPECT_EQ(got.Time.nanos, sent.Time.nanos);
  EXPECT_EQ(got.Time.offsetSeconds, sent.Time.offsetSeconds);
}

TEST(RoundTrip, RandomEnvelopesSurviveWithOnlyInvalidBytesReplaced) {
  Generator gen(20240501);
  for (int i = 0; i < 3000; ++i) {
    jsonMessage m;
    m.Type = gen.text();
    m.Error = gen.text();
    // A quarter of the counts are zero, the unset value; the rest span the full signed range.
    m.Count = gen.between(0, 3) == 0 ? 0 : gen.between(INT64_MIN, INT64_MAX);
    std::string timeText;
    if (gen.between(0, 1)) {
      m.Message = gen.record(&timeText);
      // Checks the formatter against the generator's own calendar arithmetic, which a round trip
      // alone would not do if formatting and parsing shared an error.
      EXPECT_EQ(formatTime(m.Message->Time).value(), timeText);
    }
    const int64_t n = gen.between(0, 3);
    for (int64_t k = 0; k < n; ++k) {
      m.Messages.push_back(gen.record(&timeText));
      EXPECT_EQ(formatTime(m.Messages.back().Time).value(), timeText);
    }

    base::Result<std::string> encoded = encodeMessage(m);
    ASSERT_TRUE(encoded.ok()) << encoded.error().text;
    // Holds even for invalid input, since bad bytes are replaced during encoding.
    ASSERT_TRUE(base::isValidUtf8(*encoded));
    base::Result<jsonMessage> decoded = decodeMessage(*encoded);
    ASSERT_TRUE(decoded.ok()) << *encoded << ": " << decoded.error().text;

    EXPECT_EQ(decoded->Type, repairUtf8(m.Type));
    EXPECT_EQ(decoded->Error, repairUtf8(m.Error));
    EXPECT_EQ(decoded->Count, m.Count);
    // Must stop here on a mismatch, because the next line dereferences the decoded message. The
    // size check below guards the indexing in the same way.
    ASSERT_EQ(decoded->Message.has_value(), m.Message.has_value());
    if (m.Message) expectRepaired(*decoded->Message, *m.Message);
    ASSERT_EQ(decoded->Messages.size(), m.Messages.size());
    for (size_t k = 0; k < m.Messages.size(); ++k)
      expectRepaired(decoded->Messages[k], m.Messages[k]);
    // Stops at the first bad envelope, so the output names one input and not thousands.
    if (HasFailure()) {
      ADD_FAILURE() << "first failing envelope: " << *encoded;
      return;
    }
  }
}

}  // namespace
}  // namespace protocol
