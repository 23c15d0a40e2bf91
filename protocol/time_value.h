#pragma once

// Time values of the wire records: an instant with nanosecond precision together with the
// UTC offset in which it was given. The zero instant (0001-01-01T00:00:00Z) means "no time".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace protocol {

struct TimeValue {
  int64_t seconds = 0;        // whole seconds since 0001-01-01T00:00:00Z (negative in year 0)
  int32_t nanos = 0;          // 0 to 999,999,999
  int32_t offsetSeconds = 0;  // the UTC offset the time was given in, east positive

  // Whether this is the zero instant ("no time"), in whatever offset it was given.
  bool isZero() const { return seconds == 0 && nanos == 0; }
};

// A time's date and clock as read in its own offset.
struct CivilTime {
  int64_t year = 1;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int32_t nanos = 0;
};

CivilTime toCivil(const TimeValue& t);

// Days from 0001-01-01 to the given date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t year, int month, int day);

// The number of days in the month (1 to 12) of the year, Gregorian leap years included.
int daysInMonth(int64_t year, int month);

// Reads an RFC 3339 time: the strict reading first, then the looser second reading. The
// layout servers write takes a shorter way to the very same result.
base::Result<TimeValue> parseTime(std::string_view text);

// The shorter way alone: a time in the layout servers write, "YYYY-MM-DDTHH:MM:SS", a fraction
// after "." or none, then "Z" or "+HH:MM" / "-HH:MM" at the very end; nullopt for any other
// text (which parseTime may still take). A text it takes shows the time's date and clock in
// the time's own offset as written: its first 19 bytes, and its last 6 unless the offset is
// zero.
std::optional<TimeValue> parseServerLayoutTime(std::string_view text);

// The same way at the start of text, for a reader that meets the time before it knows where
// its text ends: the length of the time in the servers' layout that text starts with (what
// parseServerLayoutTime takes of that length reads to out), or 0.
size_t parseServerLayoutTimePrefix(std::string_view text, TimeValue& out);

// parseTime by the two readings alone, without the shorter way: what parseTime must agree
// with for every text.
base::Result<TimeValue> parseTimeByReadings(std::string_view text);

// Writes RFC 3339: fraction only when not zero, without trailing zeros; "Z" for offset zero.
// Fails for a year outside 0 to 9999 or an offset of 24 hours or more.
base::Result<std::string> formatTime(const TimeValue& t);

// The longest text that formatTime writes: "9999-12-31T23:59:59.999999999+23:59".
inline constexpr size_t kMaxTimeTextSize = 35;

// formatTime into buf, which holds at least kMaxTimeTextSize bytes; gives the length
// written. The encoder's path: no temporary string per record.
base::Result<size_t> writeTime(char* buf, const TimeValue& t);

}  // namespace protocol
