/*
 * Checks the conversions between time text, TimeValue and CivilTime. A TimeValue counts seconds
 * from 0001-01-01T00:00:00Z in UTC and carries an offset that only shifts how the instant is
 * displayed; parsing subtracts the offset and writing adds it back. Tables of literal instants
 * cover parsing, formatting and splitting into calendar fields, with most cases at the edges of
 * years, offsets and integer ranges. One test instead compares parseTime with parseTimeByReadings
 * over many generated texts, so the two must change together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "protocol/time_value.h"

namespace protocol {
namespace {

// Tables below build instants from these two constants: kMay1 - 61 * kDay is 2024-03-01, for
// example, and -366 * kDay is the start of year 0.
constexpr int64_t kDay = 86400;
// 2024-05-01T00:00:00Z in seconds since 0001-01-01T00:00:00Z.
constexpr int64_t kMay1 = 63850118400;

TEST(Time, ReadsBothReadings) {
  struct Case {
    const char* text;
    int64_t seconds;
    int32_t nanos;
    int32_t offset;
  };
  // Expected seconds are the written clock minus the offset. 13:45:07 at +02:00 is 11:45:07 UTC,
  // and 09:30:00 at -05:30 is 34200 + 19800 seconds into the day. In the last row +24:60 adds up
  // to 86400 + 3600 = 90000 seconds.
  const Case cases[] = {
      {"2024-05-01T13:45:07.5+02:00", kMay1 + 11 * 3600 + 45 * 60 + 7, 500'000'000, 7200},
      {"2024-05-01T09:30:00Z", kMay1 + 34200, 0, 0},
      {"2024-05-01T09:30:00-05:30", kMay1 + 34200 + 19800, 0, -19800},
      {"2024-05-01T09:30:00-00:00", kMay1 + 34200, 0, 0},
      {"2024-05-01T09:30:00+23:59", kMay1 + 34200 - 86340, 0, 86340},
      {"2024-05-01T00:00:00.000000001Z", kMay1, 1, 0},
      {"2024-05-01T00:00:00.1234567891999Z", kMay1, 123'456'789, 0},  // truncated
      {"2024-05-01T00:00:00.999999999999Z", kMay1, 999'999'999, 0},
      {"2024-05-01T00:00:00.0Z", kMay1, 0, 0},
      {"0001-01-01T00:00:00Z", 0, 0, 0},
      {"0000-01-01T00:00:00Z", -366 * kDay, 0, 0},  // year 0 is a leap year
      {"0000-12-31T23:59:59Z", -1, 0, 0},
      {"9999-12-31T23:59:59.999999999Z", 315537897599, 999'999'999, 0},
      {"2024-02-29T12:00:00Z", kMay1 - 61 * kDay - 12 * 3600, 0, 0},
      {"2000-02-29T00:00:00Z", 63087379200, 0, 0},
      {"1970-01-01T00:00:00Z", 62135596800, 0, 0},
      // The second reading: a one-digit hour, "," before the fraction, offset 24 h or 60 min.
      {"2024-05-01T9:30:00Z", kMay1 + 34200, 0, 0},
      {"2024-05-01T0:00:00Z", kMay1, 0, 0},
      {"2024-05-01T09:30:00,25Z", kMay1 + 34200, 250'000'000, 0},
      {"2024-05-01T09:30:00+24:00", kMay1 + 34200 - 86400, 0, 86400},
      {"2024-05-01T09:30:00-00:60", kMay1 + 34200 + 3600, 0, -3600},
      {"2024-05-01T9:30:00,5+24:60", kMay1 + 34200 - 90000, 500'000'000, 90000},
  };
  for (const Case& c : cases) {
    base::Result<TimeValue> t = parseTime(c.text);
    // Stops the test before the value of a failed parse is read.
    ASSERT_TRUE(t.ok()) << c.text;
    EXPECT_EQ(t->seconds, c.seconds) << c.text;
    EXPECT_EQ(t->nanos, c.nanos) << c.text;
    EXPECT_EQ(t->offsetSeconds, c.offset) << c.text;
  }
}

TEST(Time, ZeroInstantWhateverTheOffset) {
  for (const char* text :
       {"0001-01-01T00:00:00Z", "0001-01-01T01:00:00+01:00", "0000-12-31T23:00:00-01:00"}) {
    base::Result<TimeValue> t = parseTime(text);
    ASSERT_TRUE(t.ok()) << text;
    // Zero is judged on the instant: 01:00 at +01:00 and 23:00 of the previous day at -01:00 are
    // both second 0.
    EXPECT_TRUE(t->isZero()) << text;
  }
  base::Result<TimeValue> t = parseTime("0001-01-01T01:00:00+01:00");
  ASSERT_TRUE(t.ok());
  // The offset survives although the instant is zero, so the clock reads 01:00 and the text comes
  // back as it was given.
  EXPECT_EQ(t->offsetSeconds, 3600);
  const CivilTime c = toCivil(*t);
  EXPECT_EQ(c.year, 1);
  EXPECT_EQ(c.hour, 1);
  EXPECT_EQ(formatTime(*t).value(), "0001-01-01T01:00:00+01:00");
  // A single nanosecond is enough to make the instant nonzero.
  EXPECT_FALSE(parseTime("0001-01-01T00:00:00.000000001Z")->isZero());
}

TEST(Time, RejectsWhatNeitherReadingTakes) {
  for (const char* text : {
           "",
           "2024-05-01t09:30:00z",
           "2024-05-01T09:30:00z",
           "2024-05-01t09:30:00Z",
           "2024-05-01 09:30:00Z",
           "2024-05-01T09:30:60Z",
           "2024-02-30T00:00:00Z",
           "2023-02-29T00:00:00Z",
           "1900-02-29T00:00:00Z",
           "2024-04-31T00:00:00Z",
           "2024-13-01T00:00:00Z",
           "2024-00-01T00:00:00Z",
           "2024-05-00T00:00:00Z",
           "2024-05-01T24:00:00Z",
           "2024-05-01T9:60:00Z",
           "2024-05-01T09:60:00Z",
           "2024-05-01T09:30Z",
           "2024-05-01T09:30:00",
           "2024-05-01",
           "2024-05-01T09:30:00+0100",
           "2024-05-01T09:30:00+01",
           "2024-05-01T09:30:00+1:00",
           "2024-05-01T09:30:00+01:00:00",
           "2024-05-01T09:30:00+25:00",
           "2024-05-01T09:30:00+01:61",
           "2024-05-01T09:30:00Zx",
           "2024-05-01T09:30:00Z ",
           " 2024-05-01T09:30:00Z",
           "2024-05-01T09:30:00.Z",
           "2024-05-01T09:30:00,Z",
           "2024-05-01T09:30:00.5.5Z",
           "2024-05-01T09:30:00.-5Z",
           "2024-05-01T009:30:00Z",
           "2024-05-01T09:3:00Z",
           "2024-05-01T09:30:0Z",
           "2024-5-01T09:30:00Z",
           "2024-05-1T09:30:00Z",
           "24-05-01T09:30:00Z",
           "+2024-05-01T09:30:00Z",
           "12024-05-01T09:30:00Z",
           "2024/05/01T09:30:00Z",
           "2024-05-01T09:30:00\\u005a",
           "2024-05-01T09:30:00+",
           "2024-05-01T09:30:00-",
           "2024-05-01T\xEF\xBC\x99:30:00Z",  // a full-width digit
       }) {
    EXPECT_FALSE(parseTime(text).ok()) << text;
  }
}

// parseTime's shorter way for the servers' layout against the two readings alone: the same
// value or the same refusal for the layout's texts and for every text one edit away.
TEST(Time, TheServersLayoutReadsAsTheReadingsDo) {
  // Some a digit away from dates that do not exist (2023-02-29, 2024-04-31, 1900-02-29).
  const std::string seeds[] = {
      "2024-05-01T12:30:45.123456789+02:00", "2024-02-29T12:30:45Z",
      "2023-02-28T23:59:59.5-23:59",         "2024-04-30T00:00:00.0000000001Z",
      "1900-02-28T09:30:00-00:00",           "9999-12-31T23:59:59+00:00",
      "2023-02-28T00:00:00,5+24:60",
  };
  // Holds digits, the layout's separators, both cases of its letters and bytes that belong nowhere
  // in a time. The zero byte is appended separately because a string built from a literal ends at
  // the first one.
  std::string bytes = "0123569:-+.,TZzt /x\xFF";
  bytes += '\0';
  std::vector<std::string> texts;
  for (const std::string& seed : seeds) {
    // Each position yields the text cut there, the text without that byte, and the text with each
    // byte inserted or put in its place. Running up to i == size also covers the unedited seed and
    // bytes appended at its end.
    for (size_t i = 0; i <= seed.size(); ++i) {
      texts.push_back(seed.substr(0, i));
      // The min keeps the start within the string at i == size, where substr would otherwise
      // throw.
      texts.push_back(seed.substr(0, i) + seed.substr(std::min(i + 1, seed.size())));
      for (char b : bytes) {
        texts.push_back(seed.substr(0, i) + b + seed.substr(i));
        if (i < seed.size()) texts.push_back(seed.substr(0, i) + b + seed.substr(i + 1));
      }
    }
  }
  // These show that both outcomes occurred; without them the test would still pass if both parsers
  // refused everything.
  bool someRead = false, someRefused = false;
  for (const std::string& text : texts) {
    base::Result<TimeValue> fast = parseTime(text);
    base::Result<TimeValue> slow = parseTimeByReadings(text);
    // Once both results agree on success, testing fast alone is enough before reading either
    // value.
    ASSERT_EQ(fast.ok(), slow.ok()) << text;
    if (!fast.ok()) {
      EXPECT_EQ(fast.error().text, slow.error().text);
      someRefused = true;
      continue;
    }
    someRead = true;
    EXPECT_EQ(fast->seconds, slow->seconds) << text;
    EXPECT_EQ(fast->nanos, slow->nanos) << text;
    EXPECT_EQ(fast->offsetSeconds, slow->offsetSeconds) << text;
  }
  EXPECT_TRUE(someRead && someRefused);
}

TEST(Time, Writes) {
  struct Case {
    TimeValue t;
    const char* text;
  };
  // The clock written is seconds plus offset: 42307 is 11:45:07, and 7200 more makes 13:45:07. The
  // year limit applies to that local clock, so an instant one second before year 0 can be written
  // at +01:00, and the first second of year 10000 at -01:00. For the offset 3601 the odd second is
  // dropped from the clock as well as from the offset, giving 01:00:00+01:00.
  const Case cases[] = {
      {{0, 0, 0}, "0001-01-01T00:00:00Z"},
      {{kMay1 + 42307, 500'000'000, 7200}, "2024-05-01T13:45:07.5+02:00"},
      {{kMay1, 1, 0}, "2024-05-01T00:00:00.000000001Z"},
      {{kMay1, 120'000'000, 0}, "2024-05-01T00:00:00.12Z"},
      {{kMay1, 999'999'999, 0}, "2024-05-01T00:00:00.999999999Z"},
      {{kMay1, 0, -60}, "2024-04-30T23:59:00-00:01"},
      {{kMay1, 0, -19800}, "2024-04-30T18:30:00-05:30"},
      {{kMay1, 0, 86340}, "2024-05-01T23:59:00+23:59"},
      {{kMay1, 0, -86340}, "2024-04-30T00:01:00-23:59"},
      {{-366 * kDay, 0, 0}, "0000-01-01T00:00:00Z"},
      {{-366 * kDay - 1, 0, 3600}, "0000-01-01T00:59:59+01:00"},
      {{315537897600, 0, -3600}, "9999-12-31T23:00:00-01:00"},
      {{315537897599, 999'999'999, 0}, "9999-12-31T23:59:59.999999999Z"},
      // An offset with seconds is written in whole minutes, naming the same instant.
      {{kMay1, 0, 3601}, "2024-05-01T01:00:00+01:00"},
      {{kMay1, 0, -59}, "2024-05-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> s = formatTime(c.t);
    ASSERT_TRUE(s.ok()) << c.text << ": " << s.error().text;
    EXPECT_EQ(*s, c.text);
    // Ties the published size limit to real output, so a longer layout fails here unless the
    // constant grows with it.
    ASSERT_LE(s->size(), kMaxTimeTextSize);
  }
}

TEST(Time, WritingFailsOutsideTheYearsAndOffsets) {
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  const std::string year = "time year outside the range 0 to 9999";
  const std::string offset = "time offset of 24 hours or more";
  struct Case {
    TimeValue t;
    // A reference, so the strings it is bound to must outlive the table; both are locals declared
    // above it.
    const std::string& error;
  };
  // The third row is the last second of 9999 in UTC, which an offset of one minute carries into
  // year 10000. The extreme seconds must be refused without overflow on the way, and the smallest
  // int32_t offset has no positive counterpart in its type, so a range check that negates it would
  // overflow.
  const Case cases[] = {
      {{-366 * kDay - 1, 0, 0}, year},
      {{315537897600, 0, 0}, year},
      {{315537897599, 0, 60}, year},
      {{kMax, 999'999'999, 0}, year},
      {{kMin, 0, 0}, year},
      {{0, 0, 86400}, offset},
      {{0, 0, -86400}, offset},
      {{0, 0, std::numeric_limits<int32_t>::min()}, offset},
  };
  for (const Case& c : cases) {
    base::Result<std::string> s = formatTime(c.t);
    ASSERT_FALSE(s.ok()) << c.t.seconds;
    EXPECT_EQ(s.error().text, c.error);
  }
}

// Unlike formatTime, toCivil applies the offset to the second and accepts any year, so it has no
// failure to report.
TEST(Time, CivilInItsOwnOffset) {
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    TimeValue t;
    CivilTime c;
  };
  // Fields run year, month, day, hour, minute, second, nanos. Second 100 at offset -3600 is local
  // second -3500, which is 58 min 20 s before year 1 and so 23:01:40 on 31 December of year 0. Day
  // 3652059 is the first of year 10000. The year values at the far ends need more than 32 bits.
  const Case cases[] = {
      {{0, 0, 0}, {1, 1, 1, 0, 0, 0, 0}},
      {{0, 0, 3600}, {1, 1, 1, 1, 0, 0, 0}},
      {{-1, 0, 0}, {0, 12, 31, 23, 59, 59, 0}},
      {{kMay1 + 42307, 500'000'000, 7200}, {2024, 5, 1, 13, 45, 7, 500'000'000}},
      {{kMay1, 0, -1}, {2024, 4, 30, 23, 59, 59, 0}},
      {{kMay1 - 62 * kDay, 0, 0}, {2024, 2, 29, 0, 0, 0, 0}},
      // Both sides of the edges of years 1 and 9999, in offsets of almost a day.
      {{kDay, 0, -(kDay - 1)}, {1, 1, 1, 0, 0, 1, 0}},
      {{kDay - 1, 0, -(kDay - 1)}, {1, 1, 1, 0, 0, 0, 0}},
      {{100, 0, -3600}, {0, 12, 31, 23, 1, 40, 0}},
      {{3652058 * kDay - 1, 0, kDay - 1}, {9999, 12, 31, 23, 59, 58, 0}},
      {{3652058 * kDay, 0, kDay - 1}, {9999, 12, 31, 23, 59, 59, 0}},
      {{3652059 * kDay, 0, kDay - 1}, {10000, 1, 1, 23, 59, 59, 0}},
      // Nanoseconds out of range carry into the clock.
      {{kMay1, -1, 0}, {2024, 4, 30, 23, 59, 59, 999'999'999}},
      {{kMay1, 1'500'000'000, 0}, {2024, 5, 1, 0, 0, 1, 500'000'000}},
      // The far ends of the range neither overflow nor trap.
      {{kMax, 0, 0}, {292277024627, 12, 6, 15, 30, 7, 0}},
      {{kMin, 0, 0}, {-292277024626, 1, 27, 8, 29, 52, 0}},
  };
  for (const Case& c : cases) {
    // Fields are compared one by one so a failure names the field, with the input seconds
    // identifying the row.
    const CivilTime got = toCivil(c.t);
    EXPECT_EQ(got.year, c.c.year) << c.t.seconds;
    EXPECT_EQ(got.month, c.c.month) << c.t.seconds;
    EXPECT_EQ(got.day, c.c.day) << c.t.seconds;
    EXPECT_EQ(got.hour, c.c.hour) << c.t.seconds;
    EXPECT_EQ(got.minute, c.c.minute) << c.t.seconds;
    EXPECT_EQ(got.second, c.c.second) << c.t.seconds;
    EXPECT_EQ(got.nanos, c.c.nanos) << c.t.seconds;
  }
  // Extreme offsets and nanoseconds together stay defined.
  (void)toCivil({kMax, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()});
  (void)toCivil({kMin, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()});
}

}  // namespace
}  // namespace protocol
