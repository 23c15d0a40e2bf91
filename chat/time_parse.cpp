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

}  // namespace

base::Result<TimeValue> parseTime(std::string_view text) {
  TimeValue t;
  if (TimeReader(text, false).read(t) || TimeReader(text, true).read(t)) return t;
  return base::Error("time is not in RFC 3339 form");
}

}  // namespace chat
