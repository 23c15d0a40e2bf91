/*
 * Checks how a chat room answers requests given as JSON text together with the time they arrived.
 * ChatRoom::handle() returns a reply for the sender, a broadcast, and whether the sender is now
 * subscribed; post() builds requests for it and decoded() reads its answers back. The time is
 * passed in, so stamps can be compared exactly. Ids and history build up from call to call, so the
 * order of calls within a test matters and each test starts its own room. The last test covers the
 * clock helpers that make such times.
 */
#include "tools/chat_server/chat_room.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/json_codec.h"
#include "tools/chat_server/server_clock.h"

namespace chat_server {
namespace {

// 1714566645 is 12:30:45 UTC; the offset of two hours makes it 14:30:45 local.
const protocol::TimeValue kNoon = timeFromUnix(1714566645, 987000000, 2 * 3600);  // 14:30:45.987+02

std::string post(const std::string& body) {
  protocol::jsonMessage m;
  m.Type = "post";
  m.Message = protocol::chatMessage{};
  m.Message->Body = body;
  // The result is dereferenced unchecked, so the body must be text the codec can encode.
  return *protocol::encodeMessage(m);
}

protocol::jsonMessage decoded(const std::string& json) {
  auto m = protocol::decodeMessage(json);
  // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void. On
  // failure an empty message is returned and the test goes on.
  EXPECT_TRUE(m.ok()) << json;
  return m ? *m : protocol::jsonMessage{};
}

TEST(ChatRoom, APostIsNumberedStampedAndBroadcast) {
  ChatRoom room;
  auto out = room.handle(post("hello <you>"), kNoon);
  EXPECT_TRUE(out.reply.empty());
  EXPECT_FALSE(out.subscribe);
  // Compares the bytes, not the decoded fields, so it also fixes the order of the fields, the
  // escaping of < and > and the form of the time.
  EXPECT_EQ(out.broadcast,
            R"({"type":"message","message":{"id":"1","time":"2024-05-01T14:30:45.987+02:00",)"
            R"("body":"hello \u003cyou\u003e"}})");
  out = room.handle(post("second"), kNoon);
  EXPECT_EQ(decoded(out.broadcast).Message->Id, "2");
}

TEST(ChatRoom, AnIdOrTimeInThePostIsReplaced) {
  ChatRoom room;
  auto out = room.handle(
      R"({"type":"post","message":{"id":"x","time":"2000-01-01T00:00:00Z","body":"b"}})", kNoon);
  auto m = decoded(out.broadcast);
  EXPECT_EQ(m.Message->Id, "1");
  EXPECT_EQ(m.Message->Time.seconds, kNoon.seconds);
}

TEST(ChatRoom, SubscribeGetsTheLastMessagesOldestFirst) {
  ChatRoom room(1000);
  auto first = room.handle(R"({"type":"subscribe","count":100})", kNoon);
  EXPECT_TRUE(first.subscribe);
  EXPECT_TRUE(first.reply.empty()) << "no batch while nothing is held";

  // Five posts more than the room holds: m1 to m5 drop out and m6 to m1005 stay. Ids keep
  // counting, so the newest is still "1005".
  for (int i = 1; i <= 1005; ++i) {
    std::string body = "m";
    body += std::to_string(i);
    (void)room.handle(post(body), kNoon);
  }
  EXPECT_EQ(room.history().size(), 1000u);

  auto three = decoded(room.handle(R"({"type":"subscribe","count":3})", kNoon).reply);
  EXPECT_EQ(three.Type, "messages");
  ASSERT_EQ(three.Messages.size(), 3u);
  EXPECT_EQ(three.Messages[0].Body, "m1003");
  EXPECT_EQ(three.Messages[2].Body, "m1005");
  EXPECT_EQ(three.Messages[2].Id, "1005");

  // A count above what is held gives everything held, starting from m6.
  auto all = decoded(room.handle(R"({"type":"subscribe","count":5000})", kNoon).reply);
  ASSERT_EQ(all.Messages.size(), 1000u);
  EXPECT_EQ(all.Messages.front().Body, "m6");

  // Without a count the sender is still subscribed but gets no batch.
  auto none = room.handle(R"({"type":"subscribe"})", kNoon);
  EXPECT_TRUE(none.subscribe);
  EXPECT_TRUE(none.reply.empty());
}

TEST(ChatRoom, ABatchHoldsTheNewestRecordsThatFitItsBound) {
  ChatRoom probe;
  // A broadcast is the record inside {"type":"message","message":...}, and that wrapping takes 29
  // bytes. What is left is the size of one record: 98 - 29 = 69.
  const size_t record = probe.handle(post("0123456789"), kNoon).broadcast.size() - 29;
  // Room for three records and their commas, not four.
  ChatRoom room(1000, 3 * (record + 1) + record / 2);
  // The bodies are all ten bytes long, so the records differ in size only by the second digit of
  // id 10, which the spare half record in the bound takes up.
  for (int i = 0; i < 10; ++i) (void)room.handle(post("012345678" + std::to_string(i)), kNoon);
  auto batch = decoded(room.handle(R"({"type":"subscribe","count":10})", kNoon).reply);
  // With records of 69 the bound is 3 * 70 + 34 = 244, and four would need about 280. All ten were
  // asked for; the newest three come back, oldest first.
  ASSERT_EQ(batch.Messages.size(), 3u);
  EXPECT_EQ(batch.Messages[0].Body, "0123456787");
  EXPECT_EQ(batch.Messages[2].Body, "0123456789");
  // The 40 leaves room for the JSON around the list.
  EXPECT_LE(room.handle(R"({"type":"subscribe","count":10})", kNoon).reply.size(),
            3 * (record + 1) + 40);

  // A record larger than the bound still goes out on its own.
  ChatRoom tiny(1000, 1);
  (void)tiny.handle(post("big enough"), kNoon);
  EXPECT_EQ(decoded(tiny.handle(R"({"type":"subscribe","count":5})", kNoon).reply).Messages.size(),
            1u);
}

TEST(ChatRoom, WhatCannotBeReadIsAnsweredWithAnError) {
  struct Case {
    std::string request;
    std::string error;
  };
  const Case cases[] = {
      {"hello", "cannot read request: "},
      {"", "cannot read request: "},
      {R"({"type":"post","count":"1"})", "cannot read request: "},
      {"null", "request without a type"},
      {"{}", "request without a type"},
      {R"({"type":"Subscribe","count":1})", "unknown request type \"Subscribe\""},
      {R"({"type":"message","message":{"body":"x"}})", "unknown request type \"message\""},
      {R"({"type":"post"})", "post without a message"},
      {R"({"type":"post","message":null})", "post without a message"},
      {R"({"type":"subscribe","count":-1})", "bad count -1"},
      {post(std::string(kMaxBody + 1, 'x')), "message too long: at most 8192 bytes"},
  };
  for (const auto& c : cases) {
    // A new room for each case, so the empty history at the end speaks for this request alone.
    ChatRoom room;
    auto out = room.handle(c.request, kNoon);
    EXPECT_TRUE(out.broadcast.empty()) << c.request;
    EXPECT_FALSE(out.subscribe) << c.request;
    auto reply = decoded(out.reply);
    EXPECT_EQ(reply.Type, "error") << c.request;
    // rfind() from position 0 tests for a prefix, since the codec's own words may follow "cannot
    // read request: ".
    EXPECT_EQ(reply.Error.rfind(c.error, 0), 0u) << c.request << " -> " << reply.Error;
    EXPECT_TRUE(room.history().empty());
  }
  EXPECT_EQ(decoded(ChatRoom::binaryRefusal()).Type, "error");
}

TEST(ChatRoom, TheLongestBodyIsKept) {
  ChatRoom room;
  auto out = room.handle(post(std::string(kMaxBody, 'x')), kNoon);
  // Exactly kMaxBody bytes pass, while the test above has one more refused, so the two fix the
  // limit from both sides.
  EXPECT_EQ(decoded(out.broadcast).Message->Body.size(), kMaxBody);
}

TEST(ServerClock, UnixTimesAndTheLocalOffset) {
  EXPECT_EQ(*protocol::formatTime(timeFromUnix(0, 0, 0)), "1970-01-01T00:00:00Z");
  // Half a second after the epoch, one hour behind UTC, falls on the evening before. The fraction
  // is written without trailing zeros.
  EXPECT_EQ(*protocol::formatTime(timeFromUnix(0, 500000000, -3600)),
            "1969-12-31T23:00:00.5-01:00");
  auto now = localNow();
  time_t t = time(nullptr);
  tm local{};
  localtime_r(&t, &local);
  EXPECT_EQ(now.offsetSeconds, local.tm_gmtoff);
  // The clock's seconds start from a different zero, so the Unix epoch is subtracted first. Two
  // seconds of slack allow for a tick between the two readings.
  EXPECT_NEAR(static_cast<double>(now.seconds - kUnixEpochSeconds), static_cast<double>(t), 2);
}

}  // namespace
}  // namespace chat_server
