#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/json_codec.h"

namespace protocol {
namespace {

// A record's values in one line, so that a table can hold the expected result; for the
// records and envelopes with texts of their own and those with views alike.
template <class Record>
std::string describeRecord(const Record& r) {
  // The form is {id|seconds.nanos@offset|body}. The nanoseconds are not padded, so half a second
  // prints as .500000000 but five nanoseconds would print as .5. An untouched record reads
  // {|0.0@0|}.
  return "{" + std::string(r.Id) + "|" + std::to_string(r.Time.seconds) + "." +
         std::to_string(r.Time.nanos) + "@" + std::to_string(r.Time.offsetSeconds) + "|" +
         std::string(r.Body) + "}";
}

template <class Envelope>
std::string describe(const Envelope& m) {
  // Only the type is always printed. A count of 0, an empty error and an empty list leave no
  // trace, so the tables cannot tell them from absent members. A message that is present but empty
  // does show, as message={|0.0@0|}, which keeps {} apart from null.
  std::string s = "type=" + std::string(m.Type);
  if (m.Message) s += " message=" + describeRecord(*m.Message);
  if (!m.Messages.empty()) {
    s += " messages=";
    for (const auto& r : m.Messages) s += describeRecord(r);
  }
  if (m.Count != 0) s += " count=" + std::to_string(m.Count);
  if (!m.Error.empty()) s += " error=" + std::string(m.Error);
  return s;
}

// The payload is held as a std::string because views decoded from it can point into its bytes, so
// it has to live until describe() has read them. The explicit length also lets a case carry a NUL
// byte.
struct DecodeCase {
  std::string payload;
  std::string expected;  // describe() of the result
};

// One envelope of views for every case of the binary, as the reader keeps one for all its
// messages: whatever one decode left in it must never show in the next.
jsonMessageView& sharedView() {
  // The views in it may point into the payload decoded last, which is gone once its table is. Read
  // it only straight after a successful decode, while that payload is still alive.
  static jsonMessageView view;
  return view;
}

void expectDecodes(const std::vector<DecodeCase>& cases) {
  for (const DecodeCase& c : cases) {
    base::Result<jsonMessage> r = decodeMessage(c.payload);
    // A fatal failure here leaves only this helper: the remaining cases of the table are skipped,
    // while the calling test goes on. It has to be fatal because the next line dereferences the
    // result.
    ASSERT_TRUE(r.ok()) << c.payload << ": " << r.error().text;
    EXPECT_EQ(describe(*r), c.expected) << c.payload;
    base::Status viewed = decodeMessage(c.payload, sharedView());
    ASSERT_TRUE(viewed.ok()) << c.payload << ": " << viewed.error().text;
    EXPECT_EQ(describe(sharedView()), c.expected) << c.payload << " (views)";
  }
}

void expectFails(const std::vector<std::string>& payloads) {
  for (const std::string& p : payloads) {
    base::Result<jsonMessage> r = decodeMessage(p);
    // The streamed text is evaluated only if the expectation fails, which is exactly when there is
    // a decoded value to dereference.
    EXPECT_FALSE(r.ok()) << p << " decoded as " << describe(*r);
    if (!r.ok()) {
      EXPECT_FALSE(r.error().text.empty());
      // A refused payload goes into the shared view as well, so the next successful decode starts
      // from whatever the failure left there.
      base::Status viewed = decodeMessage(p, sharedView());
      ASSERT_FALSE(viewed.ok()) << p << " decoded into views";
      // Both forms must refuse a payload for the same stated reason, not merely both refuse it.
      EXPECT_EQ(viewed.error().text, r.error().text) << p;
    }
  }
}

// 2024-05-01T11:45:07.5Z: 63850118400 is 2024-05-01T00:00:00Z.
constexpr const char* kChatTime = "63850160707.500000000@7200";

TEST(Decode, Envelopes) {
  // 13:45:07.5 at +02:00 is 11:45:07.5 UTC, 42307 whole seconds into the day, and 63850118400 +
  // 42307 = 63850160707. Seconds count from 0001-01-01T00:00:00Z, so 01:00:00+01:00 on that day is
  // 0 seconds with an offset of 3600. A null envelope decodes as an empty one, a null message as
  // no message, but a null inside the list as one empty record. The type does not decide which
  // members are read.
  expectDecodes({
      {R"({"type":"message","message":{"id":"7","time":"2024-05-01T13:45:07.5+02:00","body":"hi"}})",
       std::string("type=message message={7|") + kChatTime + "|hi}"},
      {R"({"type":"messages","messages":[{"id":"1","body":"a"},{"id":"2","body":"b"}],"count":-7})",
       "type=messages messages={1|0.0@0|a}{2|0.0@0|b} count=-7"},
      {R"({"type":"error","error":"busy"})", "type=error error=busy"},
      {"null", "type="},
      {" \t\r\nnull\n", "type="},
      {"{}", "type="},
      {" \t\r\n{ \"type\" : \"x\" , \"count\" : 1 } \n", "type=x count=1"},
      {R"({"type":"Message","message":{"body":"hi"}})", "type=Message message={|0.0@0|hi}"},
      {R"({"type":"message","extra":[1,{"x":null}],"message":{"body":"hi"}})",
       "type=message message={|0.0@0|hi}"},
      {R"({"message":{"body":"hi","extra":{"a":[true,false,null,-1.5e+3,"\u0041"]}}})",
       "type= message={|0.0@0|hi}"},
      {R"({"type":"messages","messages":[]})", "type=messages"},
      {R"({"type":"messages","messages":null})", "type=messages"},
      {R"({"type":"messages"})", "type=messages"},
      {R"({"type":"messages","messages":[null]})", "type=messages messages={|0.0@0|}"},
      {R"({"type":"message","message":null})", "type=message"},
      {R"({"message":{}})", "type= message={|0.0@0|}"},
      {R"({"message":{"time":null}})", "type= message={|0.0@0|}"},
      {R"({"message":{"time":"0001-01-01T01:00:00+01:00"}})", "type= message={|0.0@3600|}"},
  });
}

// The layout servers write for one message is read a shorter way; it and every near miss,
// which the general grammar reads, must come out as the grammar says (both envelope kinds
// are compared above, and only the views take the shorter way).
TEST(Decode, TheServersLayoutDecodesAsTheGrammarDoes) {
  const std::string head = R"({"type":"message","message":{"id":")";
  const std::string time = R"(","time":"2024-05-01T13:45:07.5+02:00","body":")";
  auto layout = [&](const std::string& id, const std::string& body) {
    return head + id + time + body + "\"}}";
  };
  auto expect = [](const std::string& id, const std::string& body) {
    return "type=message message={" + id + "|" + kChatTime + "|" + body + "}";
  };
  expectDecodes({
      {layout("", ""), expect("", "")},
      {layout("42", "h\xC3\xA9llo \xF0\x9F\x98\x80"),
       expect("42", "h\xC3\xA9llo \xF0\x9F\x98\x80")},
      {layout("1", R"(say \"hi\" \u00e9)"), expect("1", "say \"hi\" \xC3\xA9")},
      {layout("1", "bad \xFF byte"), expect("1", "bad \xEF\xBF\xBD byte")},
      {layout(R"(\u0031)", R"(a\/b)"), expect("1", "a/b")},
      {layout("1", "x") + " \n", expect("1", "x")},
      {R"({"type":"message","message":{"id":"1","time":"0001-01-01T00:00:00Z","body":"x"}})",
       "type=message message={1|0.0@0|x}"},
      {R"({"type":"message","message":{"id":"1","body":"x","time":"2024-05-01T13:45:07.5+02:00"}})",
       expect("1", "x")},
      {R"({"type":"message","message":{"id":"1","time":null,"body":"x"}})",
       "type=message message={1|0.0@0|x}"},
      // The time read where it stands, in a record of a batch as well; one whose string goes
      // on after the layout is the readings' to take or refuse.
      {R"({"type":"messages","messages":[{"time":"2024-05-01T13:45:07.5+02:00","body":"x"}]})",
       std::string("type=messages messages={|") + kChatTime + "|x}"},
      {R"({"type":"message","message":{"id":"1","time":"2024-05-01T1:45:07.5+02:00","body":"x"}})",
       "type=message message={1|63850117507.500000000@7200|x}"},
  });
  expectFails({
      R"({"type":"message","message":{"id":"1","time":"2024-05-01T13:45:07.5+02:00\u0022","body":"x"}})",
      R"({"type":"messages","messages":[{"time":"2024-05-01T13:45:07Z ","body":"x"}]})",
      R"({"type":"message","message":{"id":"1","time":"2024-05-01T13:45:07Z","body":"x")",
      layout("1", "x") + "x",
      layout("1", "x").substr(0, layout("1", "x").size() - 1),
      layout("1", "tab\there"),
      R"({"type":"message","message":{"id":"1","time":"yesterday","body":"x"}})",
      R"({"type":"message","message":{"id":"1","time":"2024-05-01T13:45:07.5+02:00","body":"x"}}})",
  });
}

TEST(Decode, KeysMatchExactlyOrByCaseFolding) {
  // The skipped keys carry values that the real members would refuse, such as 5 for a type, so a
  // key matched by mistake makes the decode fail instead of passing unnoticed. Exact and folded
  // spellings name the same member: in the case with escapes both keys are the type, and the later
  // "b" wins.
  expectDecodes({
      {R"({"TYPE":"message","Message":{"BODY":"hi"}})", "type=message message={|0.0@0|hi}"},
      {R"({"tYpE":"a","MESSAGES":[{"Id":"1","TIME":"0001-01-01T00:00:01Z"}]})",
       "type=a messages={1|1.0@0|}"},
      {R"({"CoUnT":3,"ERROR":"e"})", "type= count=3 error=e"},
      // Escapes are undone before matching.
      {R"({"\u0074ype":"a","\u0054YPE":"b"})", "type=b"},
      // U+017F LATIN SMALL LETTER LONG S folds with "s".
      {"{\"me\xC5\xBF\xC5\xBF"
       "age\":{\"body\":\"x\"}}",
       "type= message={|0.0@0|x}"},
      {"{\"mes\xC5\xBF"
       "ages\":[null]}",
       "type= messages={|0.0@0|}"},
      // No folding makes these keys: they are skipped, whatever their value.
      {"{\"typ\xC3\xA9\":5,\"type \":5,\"typ\":5,\"types\":5,\"\":5}", "type="},
      {"{\"\xC4\xB0\x44\":\"x\"}", "type="},  // U+0130 folds with nothing in simple folding
      {"{\"typ\xFF\":[1]}", "type="},
  });
}

TEST(Decode, RepeatedKeys) {
  // A null leaves an earlier text, count or time as it was, but removes an earlier message or
  // list. Objects merge: a second message with only a body keeps the id "1" of the first. Lists
  // merge by position, so [null,{}] empties the first record while the second keeps its id "2".
  // After a null list nothing is left to merge with, and the following [{}] gives a record without
  // the old id. This merging must stay within one payload, which the shared view would otherwise
  // reveal.
  expectDecodes({
      {R"({"type":"error","type":"message","message":{"body":"b"}})",
       "type=message message={|0.0@0|b}"},
      {R"({"type":"message","message":{"id":"1","body":"a"},"message":{"body":"b"}})",
       "type=message message={1|0.0@0|b}"},
      {R"({"type":"a","TYPE":"b","Type":null})", "type=b"},
      {R"({"count":5,"count":null})", "type= count=5"},
      {R"({"count":5,"count":0})", "type="},
      {R"({"message":{"body":"a"},"message":null})", "type="},
      {R"({"message":null,"message":{"body":"a"}})", "type= message={|0.0@0|a}"},
      {R"({"message":{"time":"2024-05-01T13:45:07.5+02:00","body":"a","time":null}})",
       std::string("type= message={|") + kChatTime + "|a}"},
      // Later arrays go element by element into the records already there ...
      {R"({"messages":[{"id":"1","body":"a"},{"id":"2"}],"messages":[{"body":"x"}]})",
       "type= messages={1|0.0@0|x}"},
      {R"({"messages":[{"id":"1"}],"Messages":[{"body":"x"},{"body":"y"}]})",
       "type= messages={1|0.0@0|x}{|0.0@0|y}"},
      // ... a null element is an empty record, and the list takes the later length.
      {R"({"messages":[{"id":"1"},{"id":"2"}],"messages":[null,{}]})",
       "type= messages={|0.0@0|}{2|0.0@0|}"},
      {R"({"messages":[{"id":"1"}],"messages":[]})", "type="},
      {R"({"messages":[{"id":"1"}],"messages":null,"messages":[{}]})", "type= messages={|0.0@0|}"},
  });
}

TEST(Decode, ValuesPerField) {
  expectDecodes({
      {R"({"count":-0})", "type="},
      {R"({"count":0})", "type="},
      {R"({"count":9223372036854775807})", "type= count=9223372036854775807"},
      {R"({"count":-9223372036854775808})", "type= count=-9223372036854775808"},
      {R"({"count":null})", "type="},
      {R"({"type":null,"error":null,"message":{"id":null,"body":null}})",
       "type= message={|0.0@0|}"},
      {R"({"type":"a\"b\\c\/d\b\f\n\r\t"})", "type=a\"b\\c/d\b\f\n\r\t"},
      {R"({"type":"\u00e9\u4E2D\ud83d\ude00"})", "type=\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {R"({"type":"x\u0000y"})", std::string("type=x\0y", 8)},
      {"{\"type\":\"\xD0\x96\xE4\xB8\xAD\xF0\x9F\x98\x80\x7F\"}",
       "type=\xD0\x96\xE4\xB8\xAD\xF0\x9F\x98\x80\x7F"},
  });
}

TEST(Decode, InvalidTextIsRepaired) {
  const std::string fffd = "\xEF\xBF\xBD";
  expectDecodes({
      {"{\"body\":1,\"type\":\"a\xFFz\"}", "type=a" + fffd + "z"},
      {R"({"type":"\ud800"})", "type=" + fffd},
      {R"({"type":"\udc00\ud800"})", "type=" + fffd + fffd},
      {R"({"type":"\ud800A"})", "type=" + fffd + "A"},
      {R"({"type":"\ud800\u0041"})", "type=" + fffd + "A"},
      {R"({"type":"\ud800\ud83d\ude00"})", "type=" + fffd + "\xF0\x9F\x98\x80"},
      {R"({"type":"\ud800\n"})", "type=" + fffd + "\n"},
      // One replacement per byte that starts no valid sequence.
      {"{\"type\":\"\xE2\x82z\"}", "type=" + fffd + fffd + "z"},
      {"{\"type\":\"\xC0\xAF\xED\xA0\x80\"}", "type=" + fffd + fffd + fffd + fffd + fffd},
      {"{\"type\":\"\xF4\x90\x80\x80\"}", "type=" + fffd + fffd + fffd + fffd},
      {"{\"message\":{\"body\":\"abcdefghijklmnop\xFF\"}}",
       "type= message={|0.0@0|abcdefghijklmnop" + fffd + "}"},
  });
}

// Views stay valid however many texts of one message had to change, and texts that did not
// change are the payload's own bytes.
TEST(Decode, ViewsOfChangedAndUnchangedTexts) {
  std::string payload = R"({"type":"messages","messages":[)";
  std::string expected = "type=messages messages=";
  // Every id and every body holds an escape, which makes 120 texts that cannot be views of the
  // payload. If the place they are rewritten to moved as it grew, the views of the first records
  // would dangle and the comparison would show it.
  for (int i = 0; i < 60; ++i) {
    if (i > 0) payload += ',';
    const std::string n = std::to_string(i);
    payload += R"({"id":")" + n + R"(\n","body":"b\u00e9)" + n + R"("})";
    expected += "{" + n + "\n|0.0@0|b\xC3\xA9" + n + "}";
  }
  payload += "]}";
  expectDecodes({{payload, expected}});

  const std::string plain = R"({"type":"message","message":{"id":"7","body":"hello"}})";
  // A view of its own, not the shared one, since it points into the local payload and must not be
  // read after that is gone.
  jsonMessageView view;
  ASSERT_TRUE(decodeMessage(plain, view).ok());
  ASSERT_TRUE(view.Message);
  for (std::string_view text : {view.Type, view.Message->Id, view.Message->Body}) {
    // These compare addresses, not characters: a text that had been copied would have the right
    // content but lie outside the payload's bytes.
    EXPECT_GE(text.data(), plain.data());
    EXPECT_LE(text.data() + text.size(), plain.data() + plain.size());
  }
}

TEST(Decode, Failures) {
  // Whitespace is only space, tab, line feed and carriage return, so a byte order mark, form feed,
  // vertical tab, no-break space or NUL around the value is refused. Skipped members are held to
  // the full grammar too. A count must be written as an integer: 1.0 and 1e2 fail although their
  // values are whole, and -0.0 fails where -0 passes. The two long limits are each one step
  // outside the signed 64-bit range. Times need capital T and Z.
  expectFails({
      // Not exactly one JSON value with whitespace around it.
      "",
      " ",
      "\n",
      "[]",
      "\"x\"",
      "5",
      "true",
      "false",
      "{}{}",
      "{} {}",
      "{} x",
      "null x",
      "nul",
      "nulll",
      "{",
      "}",
      "\xEF\xBB\xBF{}",
      "\f{}",
      "\v{}",
      "{}\f",
      std::string("{}\0", 3),
      "\xC2\xA0{}",
      // Broken objects and arrays, also in skipped members.
      R"({"type"})",
      R"({"type":})",
      R"({"type":"a",})",
      "{,}",
      R"({"a":1,,"b":2})",
      "{'type':'a'}",
      R"({"type":"a""b":1})",
      R"({type:"a"})",
      R"({"x":[1,]})",
      R"({"x":[1 2]})",
      R"({"x":[,1]})",
      R"({"x":{"a"}})",
      R"({"x":{1:2}})",
      R"({"x":[})",
      R"({"x":{"a":1]})",
      R"({"x":[1})",
      R"({"x":{)",
      R"({"messages":[{},]})",
      R"({"messages":[{} {}]})",
      R"({"message":{"body":"a",}})",
      // Numbers outside the grammar.
      R"({"x":01})",
      R"({"x":-01})",
      R"({"x":1.})",
      R"({"x":.5})",
      R"({"x":-})",
      R"({"x":+1})",
      R"({"x":1e})",
      R"({"x":1e+})",
      R"({"x":0x10})",
      R"({"x":NaN})",
      R"({"x":Infinity})",
      R"({"x":-Infinity})",
      R"({"count":01})",
      R"({"count":-})",
      // Bad literals and strings.
      R"({"x":tru})",
      R"({"x":True})",
      R"({"x":nulL})",
      R"({"x":"\x"})",
      R"({"x":"\u12"})",
      R"({"x":"\u12g4"})",
      R"({"x":"\U0041"})",
      R"({"x":"\'"})",
      "{\"x\":\"a\tb\"}",
      "{\"x\":\"a\nb\"}",
      "{\"type\":\"a\x01\"}",
      "{\"x\":\"a\x1f\"}",
      R"({"x":"abc)",
      R"({"x":"abc\)",
      "{\"ty\npe\":1}",
      // Wrong JSON types for fields.
      R"({"type":5})",
      R"({"type":true})",
      R"({"type":{}})",
      R"({"type":[]})",
      R"({"error":1})",
      R"({"message":{"id":1}})",
      R"({"message":{"body":[]}})",
      R"({"count":"100"})",
      R"({"count":1.5})",
      R"({"count":1e2})",
      R"({"count":1.0})",
      R"({"count":-0.0})",
      R"({"count":1E2})",
      R"({"count":9223372036854775808})",
      R"({"count":-9223372036854775809})",
      R"({"count":99999999999999999999999})",
      R"({"count":true})",
      R"({"count":[]})",
      R"({"count":{}})",
      R"({"message":"x"})",
      R"({"message":[]})",
      R"({"message":1})",
      R"({"message":true})",
      R"({"messages":{}})",
      R"({"messages":"x"})",
      R"({"messages":1})",
      R"({"messages":[1]})",
      R"({"messages":[[]]})",
      R"({"messages":["x"]})",
      R"({"messages":[true]})",
      R"({"messages":[null,5]})",
      R"({"message":{"time":5}})",
      R"({"message":{"time":{}}})",
      R"({"message":{"time":""}})",
      R"({"message":{"time":"bad"}})",
      R"({"message":{"time":"2024-05-01t09:30:00z"}})",
      // The raw text between the quotes is read, escapes not undone.
      R"({"message":{"time":"2024-05-01T09:30:00\u005a"}})",
      R"({"message":{"time":"\u0032024-05-01T09:30:00Z"}})",
      // A bad value anywhere fails the message, whatever its kind.
      R"({"type":"error","error":"busy","messages":[1]})",
      R"({"type":"error","error":"busy","messages":[{"time":"x"}]})",
      R"({"type":"x","unknown":[1,2,}],"error":"e"})",
  });
}

std::string nested(int levels, char open, char close) {
  // nested(3, '[', ']') gives [[[]]]. With braces the result would not be JSON beyond one level,
  // since a member needs a key.
  return std::string(levels, open) + std::string(levels, close);
}

TEST(Decode, DepthLimitCountsTheEnvelopeAndHoldsInSkippedMembers) {
  struct Case {
    std::string prefix;  // opens the levels above the skipped value
    std::string suffix;
    int above;  // how many levels the prefix opens
  };
  // The envelope is one level, a message inside it the second; a record in the list is the third,
  // because the array counts as well. The null ahead of the record in the last case is closed off
  // and adds nothing.
  const Case cases[] = {
      {R"({"x":)", "}", 1},
      {R"({"message":{"x":)", "}}", 2},
      {R"({"messages":[{"x":)", "}]}", 3},
      {R"({"messages":[null,{"id":"1","x":)", "}]}", 3},
  };
  for (const Case& c : cases) {
    // Levels left for the skipped value: 9999, 9998 or 9997, so that the total comes to exactly
    // 10000.
    const int room = 10000 - c.above;
    for (char open : {'[', '{'}) {
      // Builds a value of exactly the given depth. For objects the innermost {} is the last level,
      // so three levels give {"a":{"a":{}}}.
      auto value = [&](int levels) {
        if (open == '[') return nested(levels, '[', ']');
        std::string s;
        for (int i = 0; i < levels - 1; ++i) s += R"({"a":)";
        return s + "{}" + std::string(levels - 1, '}');
      };
      // Both sides of the edge are checked: 10000 levels in total decode, and the same payload
      // with one more does not.
      EXPECT_TRUE(decodeMessage(c.prefix + value(room) + c.suffix).ok()) << c.prefix << open;
      EXPECT_FALSE(decodeMessage(c.prefix + value(room + 1) + c.suffix).ok()) << c.prefix << open;
    }
  }
  // Far beyond the limit: fails without exhausting any stack.
  EXPECT_FALSE(decodeMessage(R"({"x":)" + std::string(1'000'000, '[')).ok());
  // An array is refused as an envelope at any depth; here a million unclosed ones must still end
  // in an ordinary failure.
  EXPECT_FALSE(decodeMessage(std::string(1'000'000, '[')).ok());
}

}  // namespace
}  // namespace protocol
