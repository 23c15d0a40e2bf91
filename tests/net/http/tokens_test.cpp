// Token lists, quoted strings and parameters as header values hold them.

#include "net/http/tokens.h"

#include <gtest/gtest.h>

#include <vector>

namespace net::http {
namespace {

// Table-driven checks of three readers of header text. listHasToken gives only a yes or no for a
// whole comma list, while nextQuoted and nextParameter take the text as a view by reference and
// move it past what they read. Their tables therefore also hold the expected rest, since a caller
// goes on reading from there.
TEST(TokenList, ElementsMatchInAnyCaseAndAnElementWithMoreStopsTheReading) {
  struct Case {
    std::string value;
    bool holds;
  };
  for (const auto& c : std::vector<Case>{
           {"websocket", true},
           {"WebSocket", true},
           {"  websocket\t", true},
           {"h2c, websocket", true},
           {"h2c ,websocket ,", true},
           {",,websocket", true},
           {"websocket;q=1", false},  // a parameter ends the match
           {"websocket ; q=1", false},
           {"h2c;x=1, websocket", false},  // reading stops at the first element with one
           {"websockets", false},
           {"web socket", false},
           {"websocket/13", false},
           {"", false},
       }) {
    EXPECT_EQ(listHasToken(c.value, "websocket"), c.holds) << c.value;
  }
}

TEST(QuotedString, UnescapesAndNeedsItsClosingQuote) {
  struct Case {
    std::string in;
    bool whole;
    std::string text, rest;
  };
  for (const auto& c : std::vector<Case>{
           {R"("10"; x)", true, "10", "; x"},
           {R"("")", true, "", ""},
           {R"("a\"b\\c"d)", true, R"(a"b\c)", "d"},
           {R"("open)", false, "", ""},
           {R"("ends in \)", false, "", ""},
           {R"(bare)", false, "", ""},
       }) {
    // The view looks into c.in and is moved by the call, while c.in stays whole for the messages:
    // from "10"; x it ends up at ; x with 10 in out.
    std::string_view s = c.in;
    std::string out;
    ASSERT_EQ(nextQuoted(s, out), c.whole) << c.in;
    // For text that does not read, only the false result is checked; the empty text and rest in
    // those rows are fillers.
    if (c.whole) {
      EXPECT_EQ(out, c.text) << c.in;
      EXPECT_EQ(s, c.rest) << c.in;
    }
  }
}

TEST(Parameter, NameAndTokenOrQuotedValueAfterASemicolon) {
  struct Case {
    std::string in;
    bool whole;
    std::string name, value, rest;
  };
  // A name without '=' reads with an empty value, and blanks behind it are taken too: ;a b leaves
  // b.
  for (const auto& c : std::vector<Case>{
           {"; a", true, "a", "", ""},
           {" ;\ta = b, c", true, "a", "b", ", c"},
           {";a=\"x\\\"y\";b", true, "a", "x\"y", ";b"},
           {";a=\"\"", true, "a", "", ""},
           {";a b", true, "a", "", "b"},
           {"a", false, "", "", ""},
           {";", false, "", "", ""},
           {"; =1", false, "", "", ""},
           {";a=", false, "", "", ""},
           {";a=,", false, "", "", ""},
           {";a=\"open", false, "", "", ""},
       }) {
    std::string_view s = c.in;
    // Marker values show whether a failed read writes to its outputs. In ;a= the name is sound and
    // only the value is lacking, yet name, value and the view must all stay as they were.
    std::string_view name = "untouched";
    std::string value = "untouched";
    ASSERT_EQ(nextParameter(s, name, value), c.whole) << c.in;
    if (c.whole) {
      EXPECT_EQ(name, c.name) << c.in;
      EXPECT_EQ(value, c.value) << c.in;
      EXPECT_EQ(s, c.rest) << c.in;
    } else {
      EXPECT_EQ(s, c.in);
      EXPECT_EQ(name, "untouched");
      EXPECT_EQ(value, "untouched");
    }
  }
}

}  // namespace
}  // namespace net::http
