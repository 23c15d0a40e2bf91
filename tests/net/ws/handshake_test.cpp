// The pure rules of the opening handshake: request bytes, response head parsing, the four
// upgrade checks with their token-list rules, and the compression negotiation.

#include "net/ws/handshake.h"

#include <gtest/gtest.h>

#include "chat/user_agent.h"

namespace {

using chat::HttpResponse;

HttpResponse parse(const std::string& head) {
  auto r = chat::parseResponseHead(head);
  EXPECT_TRUE(r) << r.error().text;
  return r ? *r : HttpResponse{};
}

TEST(Handshake, KeyAndAcceptFollowTheRfcSample) {
  const uint8_t nonce[16] = {'t', 'h', 'e', ' ', 's', 'a', 'm', 'p',
                             'l', 'e', ' ', 'n', 'o', 'n', 'c', 'e'};
  EXPECT_EQ(chat::encodeKey(nonce), "dGhlIHNhbXBsZSBub25jZQ==");
  EXPECT_EQ(chat::acceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  auto a = chat::randomKey(), b = chat::randomKey();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 24u);
  EXPECT_NE(*a, *b);
}

TEST(Handshake, RequestHasExactlyTheSevenLines) {
  EXPECT_EQ(chat::buildUpgradeRequest("chat.example", 8443, "/chat/ws", "KEY", chat::kUserAgent),
            "GET /chat/ws HTTP/1.1\r\n"
            "Host: chat.example:8443\r\n"
            "User-Agent: " +
                std::string(chat::kUserAgent) +
                "\r\n"
                "Connection: Upgrade\r\n"
                "Sec-WebSocket-Key: KEY\r\n"
                "Sec-WebSocket-Version: 13\r\n"
                "Upgrade: websocket\r\n"
                "\r\n");
}

TEST(Handshake, HeadEndIsFoundWithEitherLineEnd) {
  EXPECT_EQ(chat::findHeadEnd("HTTP/1.1 101 X\r\nA: b\r\n\r\nrest"), 24u);
  EXPECT_EQ(chat::findHeadEnd("HTTP/1.1 101 X\nA: b\n\nrest"), 21u);
  EXPECT_EQ(chat::findHeadEnd("HTTP/1.1 101 X\r\nA: b\r\n"), 0u);
  EXPECT_EQ(chat::findHeadEnd("HTTP/1.1 101 X\r\nA: b\r\n\r"), 0u);
}

TEST(Handshake, ParsesStatusAndHeadersInOrder) {
  auto r = parse(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade:  websocket \r\nX-A: 1\r\n x\r\n"
      "x-a: 2\r\n\r\n");
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.reason, "Switching Protocols");
  ASSERT_EQ(r.headers.size(), 3u);
  EXPECT_EQ(r.headers[0].second, "websocket");
  EXPECT_EQ(r.headers[1].second, "1 x");  // a folded line continues the value
  EXPECT_EQ(*chat::firstHeader(r, "x-A"), "1 x");
}

TEST(Handshake, MalformedHeadsNameWhatIsWrong) {
  struct Case {
    std::string head, text;
  };
  for (const auto& c : std::vector<Case>{
           {"garbage\r\n\r\n", "malformed HTTP response \"garbage\""},
           {"HTTP/1.1 1O1 Switching\r\n\r\n", "malformed HTTP status code \"1O1\""},
           {"HTTP/1.1 1010\r\n\r\n", "malformed HTTP status code \"1010\""},
           {"HTTX/1.1 101 Switching\r\n\r\n", "malformed HTTP version \"HTTX/1.1\""},
           {"HTTP/1.1 101 OK\r\nno colon here\r\n\r\n",
            "malformed MIME header line: no colon here"},
           {"HTTP/1.1 101 OK\r\nBad Name: x\r\n\r\n", "malformed MIME header line: Bad Name: x"},
       }) {
    auto r = chat::parseResponseHead(c.head);
    ASSERT_FALSE(r) << c.head;
    EXPECT_EQ(r.error().text, c.text);
  }
}

TEST(Handshake, TokenListRules) {
  struct Case {
    std::vector<std::string> lines;  // values of the Upgrade header lines
    bool holds;
  };
  for (const auto& c : std::vector<Case>{
           {{"websocket"}, true},
           {{"WebSocket"}, true},
           {{"  websocket\t"}, true},
           {{"h2c, websocket"}, true},
           {{"h2c ,websocket ,"}, true},
           {{"websocket;q=1"}, false},  // a parameter ends the match
           {{"websocket ; q=1"}, false},
           {{"h2c;x=1, websocket"}, false},   // reading stops at the first element with one
           {{"h2c;x=1", "websocket"}, true},  // but the next line is read afresh
           {{"websockets"}, false},
           {{"web socket"}, false},
           {{"websocket/13"}, false},
           {{""}, false},
           {{}, false},
       }) {
    HttpResponse r;
    for (const auto& v : c.lines) r.headers.emplace_back("upgrade", v);
    EXPECT_EQ(chat::headerHasToken(r, "Upgrade", "websocket"), c.holds)
        << (c.lines.empty() ? "(none)" : c.lines[0]);
  }
}

TEST(Handshake, UpgradeChecks) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  const std::string good = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
  struct Case {
    std::string head;
    bool ok;
  };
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
    auto st = chat::checkUpgrade(parse(c.head), key);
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
    HttpResponse r;
    r.status = 101;
    for (const auto& v : c.lines) r.headers.emplace_back("Sec-WebSocket-Extensions", v);
    auto got = chat::negotiateCompression(r);
    if (c.want < 0) {
      ASSERT_FALSE(got) << c.lines[0];
      EXPECT_EQ(got.error().text, "websocket: invalid compression negotiation");
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.want == 1) << (c.lines.empty() ? "(none)" : c.lines[0]);
    }
  }
}

TEST(Handshake, BodyToDrainAfterARefusal) {
  auto withLength = [](int status, const char* length) {
    HttpResponse r;
    r.status = status;
    if (length) r.headers.emplace_back("Content-Length", length);
    return chat::declaredBodyToDrain(r);
  };
  EXPECT_EQ(withLength(403, "12"), 12u);
  EXPECT_EQ(withLength(200, "100000"), 1024u);
  EXPECT_EQ(withLength(101, "50"), 0u);
  EXPECT_EQ(withLength(302, nullptr), std::nullopt);
  EXPECT_EQ(withLength(302, "x"), std::nullopt);
}

}  // namespace
