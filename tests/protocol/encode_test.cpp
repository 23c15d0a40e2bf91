/*
 * Compares whole strings returned by encodeMessage, so member order, omitted members, escaping and
 * time layout are all pinned byte for byte. Small builders make an envelope, encode it and hand
 * back the text, and table-driven cases vary one body or one time at a time. The last test covers
 * the other outcome, where a time that has no text form makes the whole encoding fail with a fixed
 * error message.
 */
#include <gtest/gtest.h>

#include <string>

#include "protocol/json_codec.h"

namespace protocol {
namespace {

std::string encodeOk(const jsonMessage& m) {
  base::Result<std::string> r = encodeMessage(m);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
  // A failed encoding has been recorded by now, and the empty string makes the caller's comparison
  // fail instead of dereferencing an error.
  return r.ok() ? *r : std::string();
}

// Id and Time stay at their defaults, so the expected text has no "id" and shows the time as
// 0001-01-01T00:00:00Z.
jsonMessage post(std::string body) {
  jsonMessage m;
  m.Type = "post";
  m.Message = chatMessage{};
  m.Message->Body = std::move(body);
  return m;
}

TEST(Encode, RequestsAreExactBytes) {
  jsonMessage subscribe;
  subscribe.Type = "subscribe";
  subscribe.Count = 100;
  const std::string s = encodeOk(subscribe);
  EXPECT_EQ(s, R"({"type":"subscribe","count":100})");
  EXPECT_EQ(s.size(), 32u);

  const std::string p = encodeOk(post("hello"));
  EXPECT_EQ(p, R"({"type":"post","message":{"time":"0001-01-01T00:00:00Z","body":"hello"}})");
  EXPECT_EQ(p.size(), 72u);
}

TEST(Encode, StringEscapes) {
  struct Case {
    std::string body;
    std::string json;
  };
  const Case cases[] = {
      {"a<b & c>d", R"("a\u003cb \u0026 c\u003ed")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"a/b", R"("a/b")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"\xe2\x80\xa7", "\"\xe2\x80\xa7\""},  // U+2027 is left alone
      {"\xff", R"("\ufffd")"},
      // A cut sequence is one replacement per byte, then the next character as it is.
      {"\xe2\x82x", R"("\ufffd\ufffdx")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      {"\xd0\x96\xe4\xb8\xad\xf0\x9f\x98\x80", "\"\xd0\x96\xe4\xb8\xad\xf0\x9f\x98\x80\""},
      {"", R"("")"},
      // An escape behind and inside a run of plain bytes.
      {"abcdefghijklmnop<", R"("abcdefghijklmnop\u003c")"},
      {"abcdefg&hijklmnop", R"("abcdefg\u0026hijklmnop")"},
  };
  for (const Case& c : cases) {
    // The body is the last member written, so one brace closes the message and the other the
    // envelope.
    const std::string expected =
        R"({"type":"post","message":{"time":"0001-01-01T00:00:00Z","body":)" + c.json + "}}";
    EXPECT_EQ(encodeOk(post(c.body)), expected) << c.json;
  }
}

TEST(Encode, MembersInFieldOrderAndOnlyWhenSet) {
  jsonMessage m;
  EXPECT_EQ(encodeOk(m), R"({"type":""})");

  m.Type = "messages";
  m.Error = "e<";
  // Written as a subtraction because 9223372036854775808 does not fit int64_t before the minus
  // applies.
  m.Count = -9223372036854775807 - 1;
  chatMessage a;
  a.Id = "1";
  a.Time.seconds = 63870595200;  // 2024-12-24T00:00:00Z
  a.Time.nanos = 500'000'000;
  a.Time.offsetSeconds = -3600;
  // An empty body is still written, unlike an empty id, which the default record in the list below
  // shows being left out.
  a.Body = "";
  m.Message = a;
  m.Messages = {a, chatMessage{}};
  EXPECT_EQ(encodeOk(m),
            R"({"type":"messages","message":{"id":"1","time":"2024-12-23T23:00:00.5-01:00",)"
            R"("body":""},"messages":[{"id":"1","time":"2024-12-23T23:00:00.5-01:00","body":""},)"
            R"({"time":"0001-01-01T00:00:00Z","body":""}],"count":-9223372036854775808,)"
            R"("error":"e\u003c"})");
}

TEST(Encode, TimesThatCannotBeWrittenFail) {
  struct Case {
    int64_t seconds;
    int32_t offset;
    const char* error;
  };
  const Case cases[] = {
      {-366 * 86400 - 1, 0, "time year outside the range 0 to 9999"},  // year -1
      {315537897600, 0, "time year outside the range 0 to 9999"},      // 10000-01-01
      {0, 86400, "time offset of 24 hours or more"},
      {0, -86400, "time offset of 24 hours or more"},
  };
  for (const Case& c : cases) {
    // The body is valid, so the time alone can cause the failure.
    jsonMessage m = post("x");
    m.Message->Time.seconds = c.seconds;
    m.Message->Time.offsetSeconds = c.offset;
    base::Result<std::string> r = encodeMessage(m);
    ASSERT_FALSE(r.ok()) << c.seconds;
    EXPECT_EQ(r.error().text, c.error);

    // The same record in the list must fail the encoding too, not be dropped from it.
    jsonMessage batch;
    batch.Messages = {*m.Message};
    EXPECT_FALSE(encodeMessage(batch).ok());
  }
}

}  // namespace
}  // namespace protocol
