#include "chat/time_value.h"

namespace chat {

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

// The strict reading of the layout servers write: "YYYY-MM-DDTHH:MM:SS", a fraction after "."
// or none, then "Z" or "+HH:MM" / "-HH:MM" at the very end. Every text of that layout that the
// strict reading takes gives the same value here; false leaves the text to the readings (which
// may still take it), so nothing is ever refused here.
bool readCommonLayout(std::string_view s, TimeValue& out) {
  if (s.size() < 20) return false;
  const char* p = s.data();
  if (p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' || p[16] != ':') return false;
  static constexpr int kDigitsAt[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
  unsigned d[19];
  for (int i : kDigitsAt) {
    d[i] = digitValue(p[i]);
    if (d[i] > 9) return false;
  }
  const int64_t year = d[0] * 1000 + d[1] * 100 + d[2] * 10 + d[3];
  const int month = static_cast<int>(d[5] * 10 + d[6]);
  const int day = static_cast<int>(d[8] * 10 + d[9]);
  const int hour = static_cast<int>(d[11] * 10 + d[12]);
  const int minute = static_cast<int>(d[14] * 10 + d[15]);
  const int second = static_cast<int>(d[17] * 10 + d[18]);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return false;
  }
  size_t pos = 19;
  int32_t nanos = 0;
  if (p[pos] == '.') {
    ++pos;
    if (pos == s.size() || digitValue(p[pos]) > 9) return false;
    int n = 0;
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
  if (rest == 6 && (p[pos] == '+' || p[pos] == '-') && p[pos + 3] == ':') {
    const unsigned h1 = digitValue(p[pos + 1]), h2 = digitValue(p[pos + 2]);
    const unsigned m1 = digitValue(p[pos + 4]), m2 = digitValue(p[pos + 5]);
    if (h1 > 9 || h2 > 9 || m1 > 9 || m2 > 9) return false;
    const int hours = static_cast<int>(h1 * 10 + h2), minutes = static_cast<int>(m1 * 10 + m2);
    if (hours > 23 || minutes > 59) return false;
    offset = (hours * 60 + minutes) * 60;
    if (p[pos] == '-') offset = -offset;
  } else if (rest != 1 || p[pos] != 'Z') {
    return false;
  }
  out.seconds =
      daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  out.nanos = nanos;
  out.offsetSeconds = offset;
  return true;
}

}  // namespace

base::Result<TimeValue> parseTimeByReadings(std::string_view text) {
  TimeValue t;
  if (TimeReader(text, false).read(t) || TimeReader(text, true).read(t)) return t;
  return base::Error("time is not in RFC 3339 form");
}

base::Result<TimeValue> parseTime(std::string_view text) {
  TimeValue t;
  if (readCommonLayout(text, t)) return t;
  return parseTimeByReadings(text);
}

}  // namespace chat
