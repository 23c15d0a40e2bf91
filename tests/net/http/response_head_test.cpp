// The reading of a response head: where it ends, what it holds, the faults and their texts
// under the loose and the strict rules, lines judged as they arrive, and the size limit.

#include "net/http/response_head.h"

#include <gtest/gtest.h>

#include <vector>

namespace net::http {
namespace {

// The rule sets the client uses: the WebSocket answer's and the HTTP proxy's.
constexpr HeadRules kLoose{HeadRules::StatusLine::Loose, HeadRules::HeaderName::Token, 0};
constexpr HeadRules kStrict{HeadRules::StatusLine::Strict, HeadRules::HeaderName::NoControlOrBlank,
                            0};

// "" for a head that reads, else the fault's text; "incomplete" for neither.
std::string outcome(std::string_view bytes, const HeadRules& rules) {
  HeadRead read = readResponseHead(bytes, rules);
  if (read.fault) return read.fault->text();
  return read.head ? "" : "incomplete";
}

TEST(HeadEnd, TheFirstEmptyLineWithEitherLineEndWholeOrByteByByte) {
  struct Case {
    std::string bytes;
    size_t end;
  };
  for (const auto& c : std::vector<Case>{
           {"HTTP/1.1 101 X\r\nA: b\r\n\r\nrest\r\n\r\n", 24},
           {"HTTP/1.1 101 X\nA: b\n\nrest", 21},
           {"HTTP/1.1 200 OK\n\r\n", 18},
           {"HTTP/1.1 101 X\r\nA: b\r\n", 0},
           {"HTTP/1.1 101 X\r\nA: b\r\n\r", 0},
           {"HTTP/1.1 101 X\r\n\r\r\n", 0},  // only one CR goes with the LF
           // Bytes that open with an empty line hold no head; no later empty line ends one.
           {"\r\nHTTP/1.1 101 X\r\n\r\n", 0},
           {"\n\n", 0},
       }) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(findHeadEnd(c.bytes), c.end);
    // The same end when the bytes come one at a time to one scan.
    HeadEndScan scan;
    size_t found = 0;
    for (size_t n = 1; n <= c.bytes.size() && found == 0; ++n)
      found = scan.find(c.bytes.substr(0, n));
    EXPECT_EQ(found, c.end);
    HeadRead read = readResponseHead(c.bytes, kLoose);
    if (c.end != 0) {
      ASSERT_TRUE(read.head);
      EXPECT_EQ(read.head->size, c.end);
    } else {
      EXPECT_FALSE(read.head);
    }
  }
}

TEST(ResponseHead, HoldsStatusReasonAndHeadersInOrderAndNothingBehind) {
  const std::string head =
      "HTTP/1.1 101 Switching  Protocols\r\nUpgrade:  websocket \r\nX-A: 1\r\n x \r\n"
      "x-a:2\r\nEmpty:\r\n\r\n";
  for (const HeadRules& rules : {kLoose, kStrict}) {
    HeadRead read = readResponseHead(head + "not: a header\r\nat all\r\n\r\n", rules);
    ASSERT_TRUE(read.head) << read.fault->text();
    const ResponseHead& r = *read.head;
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.reason, "Switching  Protocols");
    EXPECT_EQ(r.size, head.size());
    ASSERT_EQ(r.headers.size(), 4u);
    EXPECT_EQ(r.headers[0].name, "Upgrade");
    EXPECT_EQ(r.headers[0].value, "websocket");
    EXPECT_EQ(r.headers[1].value, "1 x");  // a folded line continues the value
    EXPECT_EQ(r.headers[2].name, "x-a");
    EXPECT_EQ(r.headers[3].value, "");
    EXPECT_EQ(*firstHeader(r, "X-A"), "1 x");
    EXPECT_EQ(firstHeader(r, "Not"), nullptr);
  }
  HeadRead bare = readResponseHead("HTTP/1.0 000\n\n", kStrict);
  ASSERT_TRUE(bare.head);
  EXPECT_EQ(bare.head->status, 0);
  EXPECT_EQ(bare.head->reason, "");
}

TEST(ResponseHead, FaultsUnderTheLooseAndTheStrictRules) {
  struct Case {
    std::string head;
    std::string loose, strict;  // "" when the head reads
  };
  for (const auto& c : std::vector<Case>{
           {"garbage\r\n\r\n", "malformed HTTP response \"garbage\"",
            "malformed HTTP response \"garbage\""},
           {"\r\n\r\n", "malformed HTTP response \"\"", "malformed HTTP response \"\""},
           {"HTTP/1.1 1O1 Switching\r\n\r\n", "malformed HTTP status code \"1O1\"",
            "malformed HTTP status code \"1O1\""},
           {"HTTP/1.1 1010\r\n\r\n", "malformed HTTP status code \"1010\"",
            "malformed HTTP status code \"1010\""},
           {"HTTP/1.1 20 OK\r\n\r\n", "malformed HTTP status code \"20\"",
            "malformed HTTP status code \"20\""},
           {"HTTP/1.1 \r\n\r\n", "malformed HTTP status code \"\"",
            "malformed HTTP status code \"\""},
           {"HTTP/1.1 200\tOK\r\n\r\n", "malformed HTTP status code \"200\\x09OK\"",
            "malformed HTTP status code \"200\\x09OK\""},
           {"HTTP/1.1 2\"\\\x01\r\n\r\n", "malformed HTTP status code \"2\\\"\\\\\\x01\"",
            "malformed HTTP status code \"2\\\"\\\\\\x01\""},
           // The code is judged before the version.
           {"HTTX/1.1 1O1\r\n\r\n", "malformed HTTP status code \"1O1\"",
            "malformed HTTP status code \"1O1\""},
           {"HTTX/1.1 101 Switching\r\n\r\n", "malformed HTTP version \"HTTX/1.1\"",
            "malformed HTTP version \"HTTX/1.1\""},
           {"HTTP/1.10 101\r\n\r\n", "malformed HTTP version \"HTTP/1.10\"",
            "malformed HTTP version \"HTTP/1.10\""},
           // Only the strict rules hold the status line to one space and a reason without
           // control bytes (tab aside).
           {"HTTP/1.1  101 Two spaces\r\n\r\n", "",
            "malformed HTTP response \"HTTP/1.1  101 Two spaces\""},
           {"HTTP/1.1 407 Bad\x1b[31m\r\n\r\n", "",
            "malformed HTTP response \"HTTP/1.1 407 Bad\\x1b[31m\""},
           {"HTTP/1.1 200 OK\r\r\n\r\n", "", "malformed HTTP response \"HTTP/1.1 200 OK\\x0d\""},
           {"HTTP/1.1 200 tab\there \xC2\x9B\r\n\r\n", "", ""},
           // Header lines.
           {"HTTP/1.1 101 OK\r\nno colon here\r\n\r\n", "malformed MIME header line: no colon here",
            "malformed MIME header line: no colon here"},
           {"HTTP/1.1 101 OK\r\n: empty name\r\n\r\n", "malformed MIME header line: : empty name",
            "malformed MIME header line: : empty name"},
           {"HTTP/1.1 101 OK\r\nBad Name: x\r\n\r\n", "malformed MIME header line: Bad Name: x",
            "malformed MIME header line: Bad Name: x"},
           {"HTTP/1.1 101 OK\r\nTab\tName: x\r\n\r\n", "malformed MIME header line: Tab\tName: x",
            "malformed MIME header line: Tab\tName: x"},
           {"HTTP/1.1 101 OK\r\nDel\x7f: x\r\n\r\n", "malformed MIME header line: Del\x7f: x",
            "malformed MIME header line: Del\x7f: x"},
           {"HTTP/1.1 101 OK\r\n folded first\r\n\r\n",
            "malformed MIME header initial line:  folded first",
            "malformed MIME header initial line:  folded first"},
           {"HTTP/1.1 101 OK\r\nA: 1\r\n\tfolded\r\n\r\n", "", ""},
           // Only the loose rules hold names to token characters.
           {"HTTP/1.1 101 OK\r\nX(y): 1\r\n\r\n", "malformed MIME header line: X(y): 1", ""},
           {"HTTP/1.1 101 OK\r\nNa\xC3\xAFve: 1\r\n\r\n",
            "malformed MIME header line: Na\xC3\xAFve: 1", ""},
           // The first fault counts.
           {"HTTP/1.1 101 OK\r\nBad Name: x\r\n: y\r\n\r\n",
            "malformed MIME header line: Bad Name: x", "malformed MIME header line: Bad Name: x"},
       }) {
    SCOPED_TRACE(c.head);
    EXPECT_EQ(outcome(c.head, kLoose), c.loose);
    EXPECT_EQ(outcome(c.head, kStrict), c.strict);
  }
}

TEST(ResponseHead, EachLineIsJudgedOnceItsLineFeedHasArrived) {
  const std::string sound = "HTTP/1.1 200 OK\r\nVia: p\r\n\r\n";
  for (const HeadRules& rules : {kLoose, kStrict}) {
    for (size_t n = 0; n < sound.size(); ++n) {
      EXPECT_EQ(outcome(sound.substr(0, n), rules), "incomplete") << n;
    }
    EXPECT_EQ(outcome(sound, rules), "");
  }
  const std::string faulty = "HTTP/1.1 200 OK\r\nVia: p\r\nno colon\r\nX: 1\r\n";
  const size_t lineEnd = faulty.find("no colon") + 9;
  EXPECT_EQ(outcome(faulty.substr(0, lineEnd), kLoose), "incomplete");
  EXPECT_EQ(outcome(faulty.substr(0, lineEnd + 1), kLoose), "malformed MIME header line: no colon");
  EXPECT_EQ(outcome("SSH-2.0-OpenSSH\r\n", kStrict), "malformed HTTP response \"SSH-2.0-OpenSSH\"");
}

// One judge over bytes that grow a byte at a time gives, at every length, the verdict of a
// reading of those bytes from the start, up to and including the first head or fault.
TEST(ResponseHead, AJudgeOfGrowingBytesGivesTheVerdictOfAWholeReading) {
  HeadRules bounded = kStrict;
  bounded.maxSize = 40;
  const auto text = [](const HeadRead& read) {
    if (read.fault) return read.fault->text();
    return read.head ? "size " + std::to_string(read.head->size) : "incomplete";
  };
  for (const std::string bytes : {"HTTP/1.1 200 OK\r\nVia: p\r\n x\r\n\r\nbehind",
                                  "HTTP/1.1 200 OK\r\nVia: p\r\nno colon\r\n\r\n",
                                  "HTTP/1.1 200 OK\r\nX: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n\r\n",
                                  "\r\nHTTP/1.1 200 OK\r\n\r\n"}) {
    for (const HeadRules& rules : {kLoose, bounded}) {
      SCOPED_TRACE(bytes);
      HeadJudge judge(rules);
      for (size_t n = 0; n <= bytes.size(); ++n) {
        const std::string_view prefix = std::string_view(bytes).substr(0, n);
        HeadRead read = judge.read(prefix);
        ASSERT_EQ(text(read), text(readResponseHead(prefix, rules))) << n;
        if (read.head || read.fault) break;
      }
    }
  }
}

TEST(ResponseHead, TheLimitHoldsTheWholeHeadWithItsEmptyLine) {
  HeadRules rules = kStrict;
  rules.maxSize = 64;
  const std::string status = "HTTP/1.1 200 OK\r\n";
  // A header line that brings the head to exactly n bytes with its empty line.
  auto headOf = [&](size_t n) {
    return status + "X: " + std::string(n - status.size() - 7, 'a') + "\r\n\r\n";
  };
  ASSERT_EQ(headOf(64).size(), 64u);
  EXPECT_EQ(outcome(headOf(64), rules), "");
  EXPECT_EQ(outcome(headOf(64) + "behind", rules), "");
  EXPECT_EQ(outcome(headOf(65), rules), "HTTP response head too large");
  const std::string longLine = status + "X: " + std::string(100, 'a');
  EXPECT_EQ(outcome(longLine.substr(0, 64), rules), "incomplete");
  EXPECT_EQ(outcome(longLine.substr(0, 65), rules), "HTTP response head too large");
  // Lines are judged in order: a fault that ends within the limit is named as such, one
  // whose line ends beyond it is not reached.
  EXPECT_EQ(outcome(status + "bad\r\n" + std::string(100, 'a'), rules),
            "malformed MIME header line: bad");
  EXPECT_EQ(outcome(status + "bad" + std::string(100, 'a') + "\r\n", rules),
            "HTTP response head too large");
}

TEST(ResponseHead, HeaderTokensAreSoughtInEveryLineOfTheName) {
  ResponseHead r;
  r.headers = {{"Connection", "close"}, {"upgrade", "h2c;x=1, websocket"}};
  EXPECT_FALSE(headerHasToken(r, "Upgrade", "websocket"));
  r.headers.push_back({"UPGRADE", "websocket"});
  EXPECT_TRUE(headerHasToken(r, "Upgrade", "websocket"));
  EXPECT_FALSE(headerHasToken(r, "Connection", "websocket"));
  EXPECT_FALSE(headerHasToken(ResponseHead{}, "Upgrade", "websocket"));
}

}  // namespace
}  // namespace net::http
