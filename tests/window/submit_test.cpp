/*
 * Runs makeSubmitHandler against an Entry and a lambda that stands in for the sender and records
 * or counts its calls. Text goes out as one post message, after which the entry is empty; an empty
 * string never reaches the sender.
 */
#include "window/submit.h"

#include <gtest/gtest.h>

#include <vector>

#include "toolkit/entry.h"

namespace window {
namespace {

TEST(SubmitHandler, PostsTheTextExactlyAndEmptiesTheEntry) {
  // Blanks count as text: "   " is posted as it stands, neither trimmed nor refused.
  for (const std::string text : {"hello", "   ", "  padded  ", "caf\u00e9"}) {
    toolkit::Entry msgBox;
    msgBox.setText(text);
    std::vector<protocol::jsonMessage> sent;
    auto handler = makeSubmitHandler([&](protocol::jsonMessage r) { sent.push_back(r); }, msgBox);
    handler(msgBox.text());
    ASSERT_EQ(sent.size(), 1u) << text;
    EXPECT_EQ(sent[0].Type, "post");
    ASSERT_TRUE(sent[0].Message.has_value());
    EXPECT_EQ(sent[0].Message->Body, text);
    EXPECT_EQ(sent[0].Message->Id, "");
    EXPECT_TRUE(sent[0].Messages.empty());
    EXPECT_EQ(sent[0].Count, 0);
    EXPECT_EQ(sent[0].Error, "");
    EXPECT_EQ(msgBox.text(), "");
  }
}

TEST(SubmitHandler, EmptyTextSendsNothing) {
  toolkit::Entry msgBox;
  int sends = 0;
  auto handler = makeSubmitHandler([&](protocol::jsonMessage) { ++sends; }, msgBox);
  handler("");
  EXPECT_EQ(sends, 0);
}

}  // namespace
}  // namespace window
