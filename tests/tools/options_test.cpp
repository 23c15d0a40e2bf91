/*
 * Checks parseOptions and pendingLimit on argument lists: defaults, flag values, the derived limit
 * on unfinished connections, and refusals. Both --cert and --key are required, so lists meant to
 * parse carry them.
 */
#include "tools/chat_server/options.h"

#include <gtest/gtest.h>

namespace chat_server {
namespace {

TEST(Options, DefaultsAndFlags) {
  auto o = parseOptions({"--cert", "c.pem", "--key", "k.pem"});
  ASSERT_TRUE(o.ok()) << o.error().text;
  EXPECT_EQ(o->host, "localhost");
  EXPECT_EQ(o->port, 8443);
  EXPECT_EQ(o->path, "/chat/ws");
  EXPECT_EQ(o->pingInterval.count(), 20000);

  // The brackets around an IPv6 host are stripped, and port 0 is accepted.
  o = parseOptions({"--listen", "[::1]:0", "--cert", "c", "--key", "k", "--ping-interval", "250",
                    "--port-file", "p"});
  ASSERT_TRUE(o.ok()) << o.error().text;
  EXPECT_EQ(o->host, "::1");
  EXPECT_EQ(o->port, 0);
  EXPECT_EQ(o->pingInterval.count(), 250);
  EXPECT_EQ(o->portFile, "p");
}

TEST(Options, UnfinishedConnectionsHaveABudgetOfTheirOwn) {
  struct Row {
    std::vector<std::string> flags;
    size_t limit;
  };
  // Without --max-pending the limit is max-clients / 4 rounded down, but at least 1: 100 gives 25,
  // 3 gives 0 and so 1. A given value is used as it is, even above max-clients.
  const Row rows[] = {
      {{}, 128},  // a quarter of the default 512
      {{"--max-clients", "100"}, 25},
      {{"--max-clients", "3"}, 1},  // never none
      {{"--max-clients", "100", "--max-pending", "300"}, 300},
      {{"--max-pending", "1"}, 1},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"--cert", "c", "--key", "k"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    auto o = parseOptions(args);
    ASSERT_TRUE(o.ok()) << o.error().text;
    EXPECT_EQ(pendingLimit(*o), row.limit) << row.flags.size();
  }
  // An explicit 0 is refused, not raised to 1.
  EXPECT_FALSE(parseOptions({"--cert", "c", "--key", "k", "--max-pending", "0"}).ok());
}

TEST(Options, Refusals) {
  // The six-word rows hold a complete --cert and --key pair, so only their last flag can cause the
  // refusal.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--cert", "c"},
      {"--cert", "c", "--key", "k", "--listen", "localhost"},
      {"--cert", "c", "--key", "k", "--listen", "localhost:99999"},
      {"--cert", "c", "--key", "k", "--listen", "::1:80"},
      {"--cert", "c", "--key", "k", "--listen", ":80"},
      {"--cert", "c", "--key", "k", "--ping-interval", "0"},
      {"--cert", "c", "--key", "k", "--path", "chat"},
      {"--cert", "c", "--key", "k", "--bogus", "1"},
      {"--cert", "c", "--key"},
  };
  for (const auto& args : bad) EXPECT_FALSE(parseOptions(args).ok()) << args.size();
}

}  // namespace
}  // namespace chat_server
