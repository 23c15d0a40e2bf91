#include "protocol/time_value.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace protocol {

namespace {

// One pass over the text by one of the two readings. Every field is a fixed number of
// ASCII digits, so nothing here depends on a size taken from the input.
class TimeReader {
 public:
  TimeReader(std::string_view text, bool loose) : s_(text), loose_(loose) {}

  bool read(TimeValue& out) {
    int64_t year;
    int month, day, hour, minute, second;
    if (!digits(4, year) || !lit('-') || !digits(2, month) || !lit('-') || !digits(2, day) ||
        !lit('T') || !clockHour(hour) || !lit(':') || !digits(2, minute) || !lit(':') ||
        !digits(2, second)) {
      return false;
    }
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
      return false;
    }
    int32_t nanos = 0;
    if (pos_ < s_.size() && (s_[pos_] == '.' || (loose_ && s_[pos_] == ','))) {
      ++pos_;
      if (!fraction(nanos)) return false;
    }
    int32_t offset = 0;
    if (!zone(offset) || pos_ != s_.size()) return false;

    out.seconds =
        daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    out.nanos = nanos;
    out.offsetSeconds = offset;
    return true;
  }

 private:
  bool isDigit(size_t i) const { return i < s_.size() && s_[i] >= '0' && s_[i] <= '9'; }

  template <class Int>
  bool digits(int n, Int& value) {
    value = 0;
    for (int i = 0; i < n; ++i) {
      if (!isDigit(pos_)) return false;
      value = static_cast<Int>(value * 10 + (s_[pos_++] - '0'));
    }
    return true;
  }

  bool lit(char c) {
    if (pos_ >= s_.size() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // Two digits; the loose reading also takes one digit followed by anything else.
  bool clockHour(int& hour) {
    if (loose_ && isDigit(pos_) && !isDigit(pos_ + 1)) return digits(1, hour);
    return digits(2, hour);
  }

  // One or more digits; only the first nine count, the rest are dropped.
  bool fraction(int32_t& nanos) {
    if (!isDigit(pos_)) return false;
    int n = 0;
    nanos = 0;
    while (isDigit(pos_)) {
      if (n < 9) {
        nanos = nanos * 10 + (s_[pos_] - '0');
        ++n;
      }
      ++pos_;
    }
    for (; n < 9; ++n) nanos *= 10;
    return true;
  }

  bool zone(int32_t& offset) {
    if (lit('Z')) {
      offset = 0;
      return true;
    }
    if (pos_ >= s_.size() || (s_[pos_] != '+' && s_[pos_] != '-')) return false;
    const bool negative = s_[pos_++] == '-';
    int hours, minutes;
    if (!digits(2, hours) || !lit(':') || !digits(2, minutes)) return false;
    if (hours > (loose_ ? 24 : 23) || minutes > (loose_ ? 60 : 59)) return false;
    offset = (hours * 60 + minutes) * 60;
    if (negative) offset = -offset;
    return true;
  }

  std::string_view s_;
  bool loose_;
  size_t pos_ = 0;
};

// The value of the ASCII digit c, or above 9 for any other byte.
unsigned digitValue(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0'; }

// Eight bytes as one word, the first byte lowest, whatever the machine's byte order.
uint64_t load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// A layout of eight bytes: 'd' for a digit, any other byte for itself.
struct Layout8 {
  uint64_t digits = 0;  // 0xFF in every digit's byte
  uint64_t others = 0;  // the other bytes as they must be
  constexpr explicit Layout8(const char (&s)[9]) {
    for (int i = 0; i < 8; ++i) {
      if (s[i] == 'd') {
        digits |= uint64_t{0xFF} << (8 * i);
      } else {
        others |= uint64_t{static_cast<unsigned char>(s[i])} << (8 * i);
      }
    }
  }
  // Whether v has digits and bytes where the layout says: a digit's high half is 3, and
  // adding 6 to it (which cannot carry out of its byte) keeps it so.
  bool fits(uint64_t v) const {
    constexpr uint64_t k30 = 0x3030303030303030ull, kF0 = 0xF0F0F0F0F0F0F0F0ull;
    const uint64_t d = v & digits;
    return (v & ~digits) == others && (d & kF0) == (k30 & digits) &&
           ((d + (0x0606060606060606ull & digits)) & kF0) == (k30 & digits);
  }
};

// The number the eight ASCII digits in v stand for, the first byte the highest digit.
uint32_t eightDigits(uint64_t v) {
  v = (v & 0x0F0F0F0F0F0F0F0Full) * 2561 >> 8;
  v = (v & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
  return static_cast<uint32_t>((v & 0x0000FFFF0000FFFFull) * 42949672960001 >> 32);
}

// How many bytes of v, from the first, are ASCII digits.
int leadingDigits(uint64_t v) {
  // A byte's high bit ends up set when it is below '0' or above '9' (borrows and carries
  // reach only bytes above a flagged one, and only the lowest flagged byte counts).
  const uint64_t notDigit =
      ((v - 0x3030303030303030ull) | (v + 0x4646464646464646ull) | v) & 0x8080808080808080ull;
  return notDigit == 0 ? 8 : std::countr_zero(notDigit) / 8;
}

// The two ASCII digits at p.
int twoDigits(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// The strict reading of the layout servers write at the start of s: "YYYY-MM-DDTHH:MM:SS", a
// fraction after "." or none, then "Z" or "+HH:MM" / "-HH:MM". Gives the length read, or 0.
// Every text of that layout that the strict reading takes gives the same value here; 0
// leaves the text to the readings (which may still take it), so nothing is ever refused here.
size_t readCommonLayoutPrefix(std::string_view s, TimeValue& out) {
  static constexpr Layout8 kDate("dddd-dd-"), kDayClock("ddTdd:dd"), kClock("dd:dd:dd");
  if (s.size() < 20) return 0;
  const char* p = s.data();
  if (!kDate.fits(load8(p)) || !kDayClock.fits(load8(p + 8)) || !kClock.fits(load8(p + 11))) {
    return 0;
  }
  const int64_t year = twoDigits(p) * 100 + twoDigits(p + 2);
  const int month = twoDigits(p + 5);
  const int day = twoDigits(p + 8);
  const int hour = twoDigits(p + 11);
  const int minute = twoDigits(p + 14);
  const int second = twoDigits(p + 17);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return 0;
  }
  size_t pos = 19;
  int32_t nanos = 0;
  if (p[pos] == '.') {
    ++pos;
    if (pos == s.size() || digitValue(p[pos]) > 9) return 0;
    int n = 0;
    // Eight digits at a time where the text has them; only the first nine digits count.
    if (s.size() - pos >= 8 && leadingDigits(load8(p + pos)) == 8) {
      nanos = static_cast<int32_t>(eightDigits(load8(p + pos)));
      n = 8;
      pos += 8;
    }
    for (; pos < s.size() && digitValue(p[pos]) <= 9; ++pos) {
      if (n < 9) {
        nanos = nanos * 10 + static_cast<int32_t>(digitValue(p[pos]));
        ++n;
      }
    }
    for (; n < 9; ++n) nanos *= 10;
  }
  int32_t offset = 0;
  const size_t rest = s.size() - pos;
  if (rest >= 6 && (p[pos] == '+' || p[pos] == '-') && p[pos + 3] == ':') {
    const unsigned h1 = digitValue(p[pos + 1]), h2 = digitValue(p[pos + 2]);
    const unsigned m1 = digitValue(p[pos + 4]), m2 = digitValue(p[pos + 5]);
    if (h1 > 9 || h2 > 9 || m1 > 9 || m2 > 9) return 0;
    const int hours = static_cast<int>(h1 * 10 + h2), minutes = static_cast<int>(m1 * 10 + m2);
    if (hours > 23 || minutes > 59) return 0;
    offset = (hours * 60 + minutes) * 60;
    if (p[pos] == '-') offset = -offset;
    pos += 6;
  } else if (rest >= 1 && p[pos] == 'Z') {
    pos += 1;
  } else {
    return 0;
  }
  out.seconds =
      daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  out.nanos = nanos;
  out.offsetSeconds = offset;
  return pos;
}

}  // namespace

base::Result<TimeValue> parseTimeByReadings(std::string_view text) {
  TimeValue t;
  if (TimeReader(text, false).read(t) || TimeReader(text, true).read(t)) return t;
  return base::Error("time is not in RFC 3339 form");
}

std::optional<TimeValue> parseServerLayoutTime(std::string_view text) {
  TimeValue t;
  const size_t n = readCommonLayoutPrefix(text, t);
  if (n != 0 && n == text.size()) return t;
  return std::nullopt;
}

size_t parseServerLayoutTimePrefix(std::string_view text, TimeValue& out) {
  return readCommonLayoutPrefix(text, out);
}

base::Result<TimeValue> parseTime(std::string_view text) {
  if (std::optional<TimeValue> t = parseServerLayoutTime(text)) return *t;
  return parseTimeByReadings(text);
}

}  // namespace protocol
