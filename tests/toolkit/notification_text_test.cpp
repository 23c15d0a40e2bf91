// A notification's body from a log line: controls, the direction controls as the log draws them,
// the cut at 200 grapheme clusters, markup escaping only for servers that take markup, and "and N
// more".

#include <gtest/gtest.h>

#include <string>

#include "toolkit/notification_text.h"

namespace toolkit {
namespace {

// Joins n copies of a whole string, so a cluster of several code points can be repeated, not just
// a single char.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One row of the table: line, more and markup go to notificationBody, and body is the exact result
// wanted.
struct Case {
  const char* name;
  std::string line;
  // 0 adds nothing; 3 adds a second line, "and 3 more", which the cut at 200 clusters leaves
  // alone.
  size_t more;
  bool markup;
  std::string body;  // UTF-8
};

TEST(NotificationBody, Cases) {
  const std::string ellipsis = "\u2026";
  const std::string bad = "\uFFFD";
  // Some literals are split because a hex escape takes in every hex digit after it: "\x01c" would
  // be one character. In the isolates row seven controls open or close before the final U+2069 of
  // the input: six open, one closes. That last one closes another, so five are still open and five
  // more U+2069 are added at the end.
  const Case cases[] = {
      {"plain", "[no-time] 1: hi", 0, false, "[no-time] 1: hi"},
      {"C0, DEL and C1 controls",
       "a\tb\x01"
       "c\x7f"
       "d\u0085e\u009f",
       0, false, "a" + bad + "b" + bad + "c" + bad + "d" + bad + "e" + bad},
      {"overrides and embeddings as isolates, as the log draws them",
       "\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee\u2066f\u2067g\u2068h\u2069", 0, false,
       "\u2066a\u2067b\u2069c\u2066d\u2067e\u2066f\u2067g\u2068h\u2069\u2069\u2069\u2069\u2069"
       "\u2069"},
      {"a spoof reads as its bytes", "see invoice\u202Efdp.exe now", 0, false,
       "see invoice\u2067fdp.exe now\u2069"},
      {"other format characters stay", "a\u200Db\u200Fc\u2028d", 0, false,
       "a\u200Db\u200Fc\u2028d"},
      {"200 clusters are kept whole", repeat("x", 200), 0, false, repeat("x", 200)},
      {"201 are cut", repeat("x", 201), 0, false, repeat("x", 200) + ellipsis},
      {"a combining mark stays with its letter", repeat("x", 199) + "e\u0301" + "y", 0, false,
       repeat("x", 199) + "e\u0301" + ellipsis},
      {"an emoji sequence is one cluster",
       repeat("\U0001F468\u200D\U0001F469\u200D\U0001F467", 201), 0, false,
       repeat("\U0001F468\u200D\U0001F469\u200D\U0001F467", 200) + ellipsis},
      {"flags", repeat("\U0001F1E9\U0001F1EA", 201), 0, false,
       repeat("\U0001F1E9\U0001F1EA", 200) + ellipsis},
      {"direction controls do not count", repeat("x", 200) + "\u202E", 0, false,
       repeat("x", 200) + "\u2067\u2069"},
      {"those cut off are not closed", repeat("x", 201) + "\u202Ey", 0, false,
       repeat("x", 200) + ellipsis},
      {"markup escaped for a server that takes it", "<b>&amp;</b>", 0, true,
       "&lt;b&gt;&amp;amp;&lt;/b&gt;"},
      {"left alone for one that does not", "<b>&amp;</b>", 0, false, "<b>&amp;</b>"},
      {"escapes do not count towards the cut", repeat("&", 200), 0, true, repeat("&amp;", 200)},
      {"and N more", "newest", 3, false, "newest\nand 3 more"},
      {"cut, then N more", repeat("x", 300), 1, true, repeat("x", 200) + ellipsis + "\nand 1 more"},
      {"bytes that are not UTF-8",
       "a\xff\xfe"
       "b",
       0, false, "a" + bad + bad + "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared as UTF-8 bytes, so an invisible control that is missing or left over fails the row
    // too.
    EXPECT_EQ(notificationBody(c.line, c.more, c.markup).toStdString(), c.body);
  }
}

TEST(NotificationBody, AHugeClusterIsCutAtTheByteLimitWithoutSplittingACharacter) {
  // One cluster of 40,000 combining marks (80,000 bytes): the part looked at ends on a whole
  // character, and is marked as cut.
  const std::string line = "e" + repeat("\u0301", 40000);
  // The "e" takes one byte and each mark two, so the marks start at odd offsets and an even byte
  // limit would fall inside one.
  const std::string body = notificationBody(line, 0, false).toStdString();
  // Stops the test on a body too short for the tail checks: size() - 3 is unsigned and would wrap
  // round.
  ASSERT_GT(body.size(), 3u);
  EXPECT_EQ(body.substr(body.size() - 3), "\u2026");
  // The limit bounds the part kept from the line; the 3 is the ellipsis in UTF-8.
  EXPECT_LE(body.size(), kNotificationLineBytes + 3);
  // The two bytes before the ellipsis must be one whole mark; half of one would not compare equal.
  EXPECT_EQ(body.substr(body.size() - 5, 2), "\u0301");
}

}  // namespace
}  // namespace toolkit
