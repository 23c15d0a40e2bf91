// The pure rules of the opening handshake: request bytes, the rules the answer's head is read
// by, the four upgrade checks, and the compression negotiation. The head's reading itself is
// net/http's (tests/net/http).

#include "net/ws/handshake.h"

#include <gtest/gtest.h>

#include "net/http/base64.h"
#include "net/ws/ws_accept.h"

namespace net::ws {
namespace {

using http::ResponseHead;

// "" for a head that reads by the answer's rules, else the fault's text; "incomplete" for
// neither.
std::string outcome(const std::string& head) {
  auto read = http::readResponseHead(head, kAnswerHeadRules);
  if (read.fault) return read.fault->text();
  return read.head ? "" : "incomplete";
}

ResponseHead parse(const std::string& head) {
  auto read = http::readResponseHead(head, kAnswerHeadRules);
  EXPECT_TRUE(read.head) << outcome(head);
  return read.head ? *read.head : ResponseHead{};
}

// Builds one header field for each value, all under the same name, to imitate a server that
// repeats a header line. With no values the header is absent.
ResponseHead withHeaders(const char* name, const std::vector<std::string>& values) {
  ResponseHead r;
  r.status = 101;
  for (const auto& v : values) r.headers.push_back({name, v});
  return r;
}

TEST(Handshake, KeyAndAcceptFollowTheRfcSample) {
  const uint8_t nonce[16] = {'t', 'h', 'e', ' ', 's', 'a', 'm', 'p',
                             'l', 'e', ' ', 'n', 'o', 'n', 'c', 'e'};
  EXPECT_EQ(http::base64(nonce), "dGhlIHNhbXBsZSBub25jZQ==");
  EXPECT_EQ(websocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  auto a = randomKey(), b = randomKey();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 24u);
  EXPECT_NE(*a, *b);
}

TEST(Handshake, RequestHasExactlyTheSevenLines) {
  // The whole text is compared, so the order of the lines, their spelling and the closing blank
  // line are all fixed.
  EXPECT_EQ(buildUpgradeRequest("chat.example", 8443, "/chat/ws", "KEY", "agent/2.5"),
            "GET /chat/ws HTTP/1.1\r\n"
            "Host: chat.example:8443\r\n"
            "User-Agent: agent/2.5\r\n"
            "Connection: Upgrade\r\n"
            "Sec-WebSocket-Key: KEY\r\n"
            "Sec-WebSocket-Version: 13\r\n"
            "Upgrade: websocket\r\n"
            "\r\n");
}

// The answer's head is read loosely, with token names.
TEST(Handshake, AnswerHeadRules) {
  struct Case {
    std::string head, error;  // error empty: read
  };
  for (const auto& c : std::vector<Case>{
           {"HTTP/1.1  101  Switching\r\nUpgrade: websocket\r\n\r\n", ""},
           {"HTTP/1.1 101 \x1b[31m\x01\r\n\r\n", ""},
           {"HTTP/1.1 101 OK\r\nX(y): 1\r\n\r\n", "malformed MIME header line: X(y): 1"},
           {"HTTP/1.1 1O1 OK\r\n\r\n", "malformed HTTP status code \"1O1\""},
           {"HTTP/1.1 101 OK\r\nUpgrade: websocket\r\n", "incomplete"},
       }) {
    EXPECT_EQ(outcome(c.head), c.error) << c.head;
  }
  ResponseHead r = parse("HTTP/1.1  101  Switching\r\nUpgrade: websocket\r\n\r\n");
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.reason, " Switching");
}

TEST(Handshake, UpgradeChecks) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  const std::string good = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
  struct Case {
    std::string head;
    bool ok;
  };
  // The first two rows pass and show that Upgrade is matched in any case and that Connection may
  // list further tokens. Every later row breaks one condition: the status, a missing or wrong
  // header, or the accept value. The last one cuts the 28 characters to 27, losing just the final
  // "=", and must still be refused.
  for (const auto& c : std::vector<Case>{
           {"HTTP/1.1 101 X\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
                good + "\r\n\r\n",
            true},
           {"HTTP/1.1 101 X\r\nUpgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
                good + "\r\n\r\n",
            true},
           {"HTTP/1.1 200 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
                good + "\r\n\r\n",
            false},
           {"HTTP/1.1 101 X\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + good + "\r\n\r\n",
            false},
           {"HTTP/1.1 101 X\r\nUpgrade: websocket\r\nConnection: close\r\n"
            "Sec-WebSocket-Accept: " +
                good + "\r\n\r\n",
            false},
           {"HTTP/1.1 101 X\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", false},
           // Only the first Sec-WebSocket-Accept counts, byte for byte.
           {"HTTP/1.1 101 X\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: x\r\nSec-WebSocket-Accept: " +
                good + "\r\n\r\n",
            false},
           {"HTTP/1.1 101 X\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
                good.substr(0, 27) + "\r\n\r\n",
            false},
       }) {
    // These heads all parse, so a refusal comes from checkUpgrade itself. Each refusal has the
    // same text, whichever check failed.
    auto st = checkUpgrade(parse(c.head), key);
    EXPECT_EQ(st.ok(), c.ok) << c.head;
    if (!st.ok()) {
      EXPECT_EQ(st.error().text, "websocket: bad handshake");
    }
  }
}

TEST(Handshake, CompressionNegotiation) {
  struct Case {
    std::vector<std::string> lines;  // Sec-WebSocket-Extensions values
    int want;                        // 0 off, 1 on, -1 "invalid compression negotiation"
  };
  // Extensions not asked for are passed over, whether they share a line with permessage-deflate or
  // have their own. Once permessage-deflate appears, both no_context_takeover parameters must be
  // there, in any order and any case; one alone is an error, not a fallback to uncompressed. A
  // server_max_window_bits parameter is accepted, quoted or not.
  for (const auto& c : std::vector<Case>{
           {{}, 0},
           {{"x-other; a=1"}, 0},
           {{"permessage-deflate; server_no_context_takeover; client_no_context_takeover"}, 1},
           {{"permessage-deflate;client_no_context_takeover;server_no_context_takeover;"
             "server_max_window_bits=10"},
            1},
           {{"x-other, permessage-deflate; server_no_context_takeover; "
             "client_no_context_takeover"},
            1},
           {{"x-other",
             "PerMessage-Deflate; Server_No_Context_Takeover; "
             "client_no_context_takeover"},
            1},
           {{"permessage-deflate"}, -1},
           {{"permessage-deflate; server_no_context_takeover"}, -1},
           {{"permessage-deflate; client_no_context_takeover"}, -1},
           // The first entry decides, even when a later one would do.
           {{"permessage-deflate; client_no_context_takeover",
             "permessage-deflate; server_no_context_takeover; client_no_context_takeover"},
            -1},
           {{"permessage-deflate; server_max_window_bits=\"10\"; server_no_context_takeover; "
             "client_no_context_takeover"},
            1},
       }) {
    auto got = negotiateCompression(withHeaders("Sec-WebSocket-Extensions", c.lines));
    if (c.want < 0) {
      // Every row that wants an error has at least one line, so the index is valid here; the
      // branch below has to allow for a row without lines.
      ASSERT_FALSE(got) << c.lines[0];
      EXPECT_EQ(got.error().text, "websocket: invalid compression negotiation");
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.want == 1) << (c.lines.empty() ? "(none)" : c.lines[0]);
    }
  }
}

// Every line of the header in order, each read up to its first malformed element; names
// lower-cased, values as sent.
TEST(Handshake, ExtensionsAreReadUpToTheFirstMalformedElementOfEachLine) {
  struct Case {
    std::vector<std::string> lines;
    std::string read;  // name{param=value,...} for each extension read
  };
  const auto text = [](const std::vector<Extension>& exts) {
    std::string out;
    for (const auto& e : exts) {
      out += e.name + "{";
      for (const auto& [n, v] : e.params) out += n + "=" + v + ",";
      out += "}";
    }
    return out;
  };
  for (const auto& c : std::vector<Case>{
           {{"A; X=Y, b ; c ;d=\"q\\\"\" , e"}, "a{x=Y,}b{c=,d=q\",}e{}"},
           {{" a\t;\tx = 1 ,b,"}, "a{x=1,}b{}"},
           {{"a, ;x, b"}, "a{}"},     // an element without a name
           {{"a; =1, b"}, ""},        // a parameter without a name
           {{"a; x=, b"}, ""},        // '=' without a value
           {{"a; x=\"open, b"}, ""},  // an open quoted string
           {{"a; x=(1), b"}, ""},     // a value neither token nor quoted
           {{"a b, c"}, ""},          // an element followed by neither ',' nor the end
           {{"a, b c, d"}, "a{}"},
           {{"a;x=1;"}, ""},
           {{"a; x=1 y"}, ""},
           {{"", "a; =", "b;c", "d"}, "b{c=,}d{}"},  // each line afresh
       }) {
    EXPECT_EQ(text(parseExtensions(withHeaders("Sec-WebSocket-Extensions", c.lines))), c.read)
        << c.lines[0];
  }
}

TEST(Handshake, BodyToDrainAfterARefusal) {
  // A null length leaves the header out, which is a different case from a header with an
  // unreadable value.
  auto withLength = [](int status, const char* length) {
    ResponseHead r;
    r.status = status;
    if (length) r.headers.push_back({"Content-Length", length});
    return declaredBodyToDrain(r);
  };
  // A declared length counts only up to 1024 bytes, so 100000 gives 1024. Status 101 gives 0
  // whatever the header says, because the bytes after such a head are no HTTP body. A missing or
  // unreadable length gives nullopt, which keeps "unknown" apart from "nothing to read".
  EXPECT_EQ(withLength(403, "12"), 12u);
  EXPECT_EQ(withLength(200, "100000"), 1024u);
  EXPECT_EQ(withLength(101, "50"), 0u);
  EXPECT_EQ(withLength(302, nullptr), std::nullopt);
  EXPECT_EQ(withLength(302, "x"), std::nullopt);
}

}  // namespace
}  // namespace net::ws
