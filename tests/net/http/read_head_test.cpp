// A head read from a stream: the reads it asks for, the bytes behind the head, when its lines
// are judged, the limit under either moment, and the stream's own end. The rules themselves
// are response_head_test's.

#include "net/http/read_head.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/memory_stream.h"

namespace net::http {
namespace {

using tesk_test::MemoryStream;

constexpr HeadRules kRules{HeadRules::StatusLine::Strict, HeadRules::HeaderName::Token, 0};

// "" for a head, else the fault's text or the stream's.
std::string outcome(const HeadFromStream& read) {
  if (read.head) return "";
  return read.fault ? read.fault->text() : read.streamError->text;
}

TEST(ReadHead, ReadsAtMostOneBufferAndGivesBackWhatCameBehind) {
  const std::string head = "HTTP/1.1 200 OK\r\nVia: p\r\n\r\n";
  const std::string behind(6000, 'x');
  for (Judge when : {Judge::AsLinesArrive, Judge::OnceEnded}) {
    MemoryStream s(head + behind);
    HeadFromStream read = readHead(s, kRules, when);
    ASSERT_TRUE(read.head) << outcome(read);
    EXPECT_EQ(read.head->size, head.size());
    EXPECT_EQ(s.reads(), 1u);
    EXPECT_EQ(read.received, kHeadReadSize);
    EXPECT_EQ(read.behind.size(), kHeadReadSize - head.size());
    EXPECT_EQ(read.behind + s.unread(), behind);
  }
}

TEST(ReadHead, LinesAreJudgedAsTheyArriveOrOnceTheHeadHasEnded) {
  // A faulty line ends the reading at once, or the reading goes on to the stream's end.
  MemoryStream early("garbage\r\nmore\r\n", 1);
  HeadFromStream read = readHead(early, kRules, Judge::AsLinesArrive);
  EXPECT_EQ(outcome(read), "malformed HTTP response \"garbage\"");
  EXPECT_EQ(early.consumed(), 9u);
  MemoryStream late("garbage\r\nmore\r\n", 1);
  read = readHead(late, kRules, Judge::OnceEnded);
  ASSERT_TRUE(read.streamError);
  EXPECT_EQ(read.streamError->kind, base::ErrorKind::Eof);
  EXPECT_EQ(read.received, 15u);
  // Once ended, the first fault counts, as on the whole bytes.
  MemoryStream whole("HTTP/1.1 200 OK\r\nBad Name: 1\r\n\r\n", 1);
  EXPECT_EQ(outcome(readHead(whole, kRules, Judge::OnceEnded)),
            "malformed MIME header line: Bad Name: 1");
}

TEST(ReadHead, TheLimitUnderEitherMoment) {
  HeadRules rules = kRules;
  rules.maxSize = 64;
  const std::string head = "HTTP/1.1 200 OK\r\nX: " + std::string(50, 'a') + "\r\n\r\n";
  ASSERT_GT(head.size(), 64u);
  // A head that ends in the read that passes the limit: too large when its lines are judged
  // as they arrive, read when they wait for the end.
  MemoryStream asLines(head);
  EXPECT_EQ(outcome(readHead(asLines, rules, Judge::AsLinesArrive)),
            "HTTP response head too large");
  MemoryStream onceEnded(head);
  EXPECT_EQ(outcome(readHead(onceEnded, rules, Judge::OnceEnded)), "");
  // Bytes that have not ended a head are held up to the limit, under either moment.
  for (Judge when : {Judge::AsLinesArrive, Judge::OnceEnded}) {
    MemoryStream s("HTTP/1.1 200 OK\r\nX: " + std::string(100, 'a'), 1);
    EXPECT_EQ(outcome(readHead(s, rules, when)), "HTTP response head too large");
    EXPECT_EQ(s.consumed(), 65u);
  }
}

TEST(ReadHead, TheStreamsFailureAsItCame) {
  MemoryStream s("HTTP/1.1 2", 4, base::Error("read: connection reset by peer"));
  HeadFromStream read = readHead(s, kRules, Judge::AsLinesArrive);
  ASSERT_TRUE(read.streamError);
  EXPECT_EQ(read.streamError->kind, base::ErrorKind::Other);
  EXPECT_EQ(read.streamError->text, "read: connection reset by peer");
  EXPECT_EQ(read.received, 10u);
  EXPECT_FALSE(read.head || read.fault);
}

}  // namespace
}  // namespace net::http
