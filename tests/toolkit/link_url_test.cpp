// What a link of the log opens and what its tooltip says: only http and https with a host,
// the host in punycode with its Unicode form after it, the host first where there is userinfo.

#include "toolkit/link_url.h"

#include <gtest/gtest.h>

namespace {

TEST(LinkUrl, OnlyHttpAndHttpsWithAHostOpen) {
  const struct {
    const char* link;
    bool opens;
  } cases[] = {
      {"https://example.com/a", true},
      {"HTTP://example.com", true},
      {"https://", false},
      {"http:///path", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com/", false},
      {"https://exa mple.com/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(toolkit::linkUrl(c.link).has_value(), c.opens);
  }
}

TEST(LinkUrl, TheTooltipShowsWhatOpensWithTheHostInPunycodeAndFirstBeforeUserinfo) {
  const struct {
    const char* link;
    const char* tooltip;
  } cases[] = {
      {"https://example.com/a?b=1#c", "https://example.com/a?b=1#c"},
      {"https://B\u00fccher.example/x", "https://xn--bcher-kva.example/x (b\u00fccher.example)"},
      {"https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/ (b\u00fccher.example)"},
      {"https://example.com/caf\u00e9 x", "https://example.com/caf%C3%A9%20x"},
      {"https://bank.example@elsewhere.example/login",
       "elsewhere.example\nhttps://bank.example@elsewhere.example/login"},
      {"https://user:pw@\u0440\u0444.example/",
       "xn--p1ai.example (\u0440\u0444.example)\nhttps://user:pw@xn--p1ai.example/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const std::optional<QUrl> url = toolkit::linkUrl(c.link);
    ASSERT_TRUE(url);
    EXPECT_EQ(toolkit::linkTooltip(*url).toStdString(), c.tooltip);
  }
}

}  // namespace
