/*
 * Checks how web links are found in a line of text, both by walking from link to link and by
 * asking which link lies under a byte. The table-driven cases hold the two ways against each other
 * at every byte. The remaining tests cover the length limit and the bounds of a line within a
 * larger text.
 */
#include "toolkit/text/links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace toolkit {
namespace {

std::vector<std::string> linksIn(const std::string& line) {
  std::vector<std::string> out;
  for (size_t from = 0;;) {
    auto link = nextLink(line, 0, line.size(), from);
    if (!link) break;
    out.push_back(line.substr(link->begin, link->end - link->begin));
    // Going on from the link's end moves the search forward each time, so the loop ends.
    from = link->end;
  }
  return out;
}

struct LinkCase {
  const char* name;
  std::string line;
  std::vector<std::string> links;
};

class LinkTest : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkTest, FindsTheLinks) {
  const LinkCase& c = GetParam();
  const std::vector<std::string> links = linksIn(c.line);
  EXPECT_EQ(links, c.links);
  // The link under each byte agrees with the links found in order.
  for (size_t pos = 0; pos < c.line.size(); ++pos) {
    auto at = linkAt(c.line, 0, c.line.size(), pos);
    bool inside = false;
    for (size_t from = 0;;) {
      auto link = nextLink(c.line, 0, c.line.size(), from);
      if (!link) break;
      // The end is exclusive: the byte just after a link, such as trimmed punctuation, must give
      // no link.
      if (link->begin <= pos && pos < link->end) {
        inside = true;
        ASSERT_TRUE(at) << pos;
        EXPECT_EQ(*at, *link) << pos;
      }
      from = link->end;
    }
    if (!inside) {
      EXPECT_FALSE(at) << pos;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LinkTest,
    testing::Values(
        LinkCase{"Plain", "see https://example.org/a?b=c#d now", {"https://example.org/a?b=c#d"}},
        LinkCase{"AnyAsciiCase",
                 "HTTP://A.example hTtPs://b.example",
                 {"HTTP://A.example", "hTtPs://b.example"}},
        LinkCase{"TrailingPunctuationLeftOut",
                 "go to http://a.example/x., then",
                 {"http://a.example/x"}},
        LinkCase{"AllTrailingMarks", "http://a.example/x.,;:!?' y", {"http://a.example/x"}},
        LinkCase{"UnbalancedParenthesisLeftOut",
                 "(see http://a.example/wiki_(x))",
                 {"http://a.example/wiki_(x)"}},
        LinkCase{"EndsAtQuotesAndAngles",
                 "<http://a.example>\"http://b.example\"",
                 {"http://a.example", "http://b.example"}},
        LinkCase{"EndsAtUnicodeSpaceAndControls",
                 "http://a.example\u2028x http://b.example\x01y http://c.example\u00a0z",
                 {"http://a.example", "http://b.example", "http://c.example"}},
        LinkCase{"NonAsciiKept", "http://bücher.example/é", {"http://bücher.example/é"}},
        LinkCase{"SchemeAloneIsNoLink", "http:// https://. ftp://a.example mailto:x", {}},
        LinkCase{"NoOtherScheme", "javascript:alert(1) file:///etc/passwd", {}}),
    [](const testing::TestParamInfo<LinkCase>& param) { return std::string(param.param.name); });

TEST(Links, ARunLongerThanALinkCanBeHoldsNone) {
  // The prefix is 17 bytes, so the run exceeds the limit by 17. It is skipped whole, not cut
  // short, and the link after it is still found.
  const std::string line =
      "http://a.example/" + std::string(kMaxLinkBytes, 'x') + " http://b.example";
  EXPECT_EQ(linksIn(line), std::vector<std::string>{"http://b.example"});
  EXPECT_FALSE(linkAt(line, 0, line.size(), 10));
  // The last 17 bytes are the space and the second link, so 20 from the end is still inside the
  // long run.
  EXPECT_FALSE(linkAt(line, 0, line.size(), line.size() - 20));
}

TEST(Links, OnlyWithinTheLine) {
  const std::string text = "x\nhttp://a.example\ny";
  EXPECT_FALSE(nextLink(text, 0, 1, 0));
  // The link fills bytes 2 to 18 of the text, and results are offsets into the text, not the line.
  auto link = nextLink(text, 2, 18, 2);
  ASSERT_TRUE(link);
  EXPECT_EQ(*link, (TextSpan{2, 18}));
}

}  // namespace
}  // namespace toolkit
