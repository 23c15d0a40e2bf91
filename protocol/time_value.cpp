#include "protocol/time_value.h"

namespace protocol {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int32_t kNanosPerSecond = 1'000'000'000;

// Days between 1970-01-01 and 0001-01-01, as the civil-day algorithms count from 1970.
constexpr int64_t kUnixToZeroDays = 719162;

int64_t floorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t floorMod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

struct Date {
  int64_t year;
  int month;
  int day;
};

// The date of day doe (0 to 146096) of 400-year era number era, both counted from a March
// 1st. Unsigned, since doe is never negative: its divisions by constants are multiplications.
Date dateInEra(int64_t era, uint64_t doe) {
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return Date{static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Inverse of daysFromCivil, for any day count an int64_t of seconds can reach.
Date civilFromDays(int64_t daysSinceZero) {
  const int64_t z = daysSinceZero - kUnixToZeroDays + 719468;
  const int64_t era = floorDiv(z, 146097);
  return dateInEra(era, static_cast<uint64_t>(z - era * 146097));
}

CivilTime civilOf(const Date& d, uint64_t clock, int32_t nanos) {
  CivilTime c;
  c.year = d.year;
  c.month = d.month;
  c.day = d.day;
  c.hour = static_cast<int>(clock / 3600);
  c.minute = static_cast<int>(clock / 60 % 60);
  c.second = static_cast<int>(clock % 60);
  c.nanos = nanos;
  return c;
}

// The seconds at the start of 0001-01-02 and of 10000-01-01: local times between them, in any
// offset under a day, fall in years 1 to 9999 and are never negative.
constexpr int64_t kFastFrom = kSecondsPerDay;
constexpr int64_t kFastUntil = (3652059 - 1) * kSecondsPerDay;

// The local date and clock at the given offset; split into days and second of the day
// first, so that no sum of seconds and offset can overflow.
CivilTime civilAt(const TimeValue& t, int64_t offsetSeconds) {
  if (t.nanos >= 0 && t.nanos < kNanosPerSecond && t.seconds >= kFastFrom &&
      t.seconds < kFastUntil && offsetSeconds > -kSecondsPerDay && offsetSeconds < kSecondsPerDay) {
    // Every time read from the wire: the sum cannot overflow and is never negative, so all
    // of it is unsigned arithmetic.
    const auto local = static_cast<uint64_t>(t.seconds + offsetSeconds);
    const uint64_t z = local / kSecondsPerDay + 306;  // days since 0000-03-01
    const uint64_t era = z / 146097;
    return civilOf(dateInEra(static_cast<int64_t>(era), z - era * 146097), local % kSecondsPerDay,
                   t.nanos);
  }
  // Nanoseconds outside 0 to 999,999,999 carry into the second of the day, never into the
  // seconds themselves, which may sit at the edge of their range.
  const int64_t carry = floorDiv(t.nanos, kNanosPerSecond);
  const int64_t nanos = floorMod(t.nanos, kNanosPerSecond);
  const int64_t secondOfDay =
      floorMod(t.seconds, kSecondsPerDay) + floorMod(offsetSeconds, kSecondsPerDay) + carry;
  const int64_t days = floorDiv(t.seconds, kSecondsPerDay) +
                       floorDiv(offsetSeconds, kSecondsPerDay) +
                       floorDiv(secondOfDay, kSecondsPerDay);
  return civilOf(civilFromDays(days), static_cast<uint64_t>(floorMod(secondOfDay, kSecondsPerDay)),
                 static_cast<int32_t>(nanos));
}

char* putDigits(char* p, int64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return p + width;
}

}  // namespace

int64_t daysFromCivil(int64_t year, int month, int day) {
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + kUnixToZeroDays;
}

int daysInMonth(int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2) {
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return leap ? 29 : 28;
  }
  return kDays[month - 1];
}

CivilTime toCivil(const TimeValue& t) { return civilAt(t, t.offsetSeconds); }

base::Result<size_t> writeTime(char* buf, const TimeValue& t) {
  if (t.offsetSeconds <= -kSecondsPerDay || t.offsetSeconds >= kSecondsPerDay) {
    return base::Error("time offset of 24 hours or more");
  }
  // The zone is written in whole minutes, so the clock is read in that same offset: the
  // text then names the very instant held, even for an offset with seconds.
  const int32_t offsetMinutes = t.offsetSeconds / 60;
  const CivilTime c = civilAt(t, int64_t{offsetMinutes} * 60);
  if (c.year < 0 || c.year > 9999) return base::Error("time year outside the range 0 to 9999");

  char* p = putDigits(buf, c.year, 4);
  *p++ = '-';
  p = putDigits(p, c.month, 2);
  *p++ = '-';
  p = putDigits(p, c.day, 2);
  *p++ = 'T';
  p = putDigits(p, c.hour, 2);
  *p++ = ':';
  p = putDigits(p, c.minute, 2);
  *p++ = ':';
  p = putDigits(p, c.second, 2);
  if (c.nanos != 0) {
    *p++ = '.';
    int32_t frac = c.nanos;
    int digits = 9;
    while (frac % 10 == 0) {
      frac /= 10;
      --digits;
    }
    p = putDigits(p, frac, digits);
  }
  if (offsetMinutes == 0) {
    *p++ = 'Z';
  } else {
    *p++ = offsetMinutes < 0 ? '-' : '+';
    const int32_t m = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    p = putDigits(p, m / 60, 2);
    *p++ = ':';
    p = putDigits(p, m % 60, 2);
  }
  return static_cast<size_t>(p - buf);
}

base::Result<std::string> formatTime(const TimeValue& t) {
  char buf[kMaxTimeTextSize];
  base::Result<size_t> n = writeTime(buf, t);
  if (!n) return n.takeError();
  return std::string(buf, *n);
}

}  // namespace protocol
