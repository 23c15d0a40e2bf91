// scripts/run with the client replaced by a probe that checks the local server answers:
// the server is started, reused by a second run, and stopped after the last client.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/test_client/server_process.h"

#include "tests/support/read_file.h"

namespace servertest {
namespace {

using testsupport::readFile;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class RunScript : public ::testing::Test {
 protected:
  void SetUp() override { home_ = makeTempDir(); }
  void TearDown() override { runShell("rm -rf '" + home_ + "'"); }

  // The shell words that run scripts/run with the probe posting `post` and waiting for the
  // bodies in `expect`.
  std::string run(const std::string& post, const std::string& expect,
                  const std::string& extraEnv = "") const {
    return "env XDG_CACHE_HOME='" + home_ +
           "' TESK_RUN_PREBUILT='" TESK_BUILD_DIR "' TESK_RUN_PORT=0 " + extraEnv +
           " TESK_RUN_CLIENT=\"'" TESK_RUN_PROBE "' " + post + " " + expect +
           "\" bash '" TESK_SOURCE_DIR "/scripts/run' 2>>'" + home_ + "/run.err'";
  }
  std::string cache() const { return home_ + "/tesk-chat"; }
  std::string serverLog() const { return readFile(cache() + "/server.log"); }

  std::string home_;
};

TEST_F(RunScript, StartsTheServerForTheClientAndStopsItAfterwards) {
  ASSERT_EQ(runShell(run("hello", "hello")), 0) << readFile(home_ + "/run.err") << serverLog();
  const std::string log = serverLog();
  EXPECT_EQ(count(log, "listening on wss://localhost:"), 1u) << log;
  EXPECT_EQ(count(log, "stopped"), 1u) << log;
  struct stat st {};
  for (const char* key : {"/ca.key", "/server.key"}) {
    ASSERT_EQ(stat((cache() + key).c_str(), &st), 0) << key;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << key;
  }
  EXPECT_NE(stat((cache() + "/server.pid").c_str(), &st), 0) << "no server is left behind";

  // A second run keeps the authority; one made to expire within a day is made again.
  const std::string ca = readFile(cache() + "/ca.pem");
  ASSERT_EQ(runShell(run("again", "again")), 0) << readFile(home_ + "/run.err");
  EXPECT_EQ(readFile(cache() + "/ca.pem"), ca);
  ASSERT_EQ(
      runShell("rm '" + cache() +
               "/ca.pem' && TESK_CERT_DAYS=1 bash '" TESK_SOURCE_DIR "/tools/make-dev-certs' '" +
               cache() + "'"),
      0);
  const std::string shortLived = readFile(cache() + "/ca.pem");
  EXPECT_NE(shortLived, ca);
  ASSERT_EQ(runShell(run("third", "third")), 0) << readFile(home_ + "/run.err");
  EXPECT_NE(readFile(cache() + "/ca.pem"), shortLived);
}

TEST_F(RunScript, TwoRunsShareOneServerAndChatWithEachOther) {
  // Each probe waits for the other's post, so both clients are open at the same time.
  const std::string both = run("from-a", "from-a from-b") + " & a=$!; " +
                           run("from-b", "from-a from-b") + "; b=$?; wait $a; a=$?; " +
                           "exit $((a * 10 + b))";
  ASSERT_EQ(runShell("bash -c '" +
                     [&] {
                       std::string quoted;
                       for (char ch : both)
                         quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
                       return quoted;
                     }() +
                     "'"),
            0)
      << readFile(home_ + "/run.err") << serverLog();
  const std::string log = serverLog();
  EXPECT_EQ(count(log, "listening on"), 1u) << "the second run reuses the server\n" << log;
  EXPECT_EQ(count(log, " connected"), 2u) << log;
  EXPECT_EQ(count(log, "stopped"), 1u) << log;
  EXPECT_NE(readFile(home_ + "/run.err").find("using the local chat server already running"),
            std::string::npos);
}

TEST_F(RunScript, AFailingClientGivesItsStatus) {
  EXPECT_EQ(runShell("env XDG_CACHE_HOME='" + home_ +
                     "' TESK_RUN_PREBUILT='" TESK_BUILD_DIR
                     "' TESK_RUN_PORT=0 TESK_RUN_CLIENT='exit 7' bash '" TESK_SOURCE_DIR
                     "/scripts/run' 2>/dev/null"),
            7);
  EXPECT_EQ(count(serverLog(), "stopped"), 1u);
}

}  // namespace
}  // namespace servertest

namespace servertest {
namespace {

TEST(RunScriptPortTaken, APortInUseEndsTheRunWithTheServersLine) {
  ServerProcess other;  // not started by the script, so not reused
  const std::string home = makeTempDir();
  const int status = runShell(
      "env XDG_CACHE_HOME='" + home +
      "' TESK_RUN_PREBUILT='" TESK_BUILD_DIR "' TESK_RUN_PORT=" + std::to_string(other.port()) +
      " TESK_RUN_CLIENT='exit 0' bash '" TESK_SOURCE_DIR "/scripts/run' 2>'" + home + "/err'");
  EXPECT_EQ(status, 1);
  const std::string err = readFile(home + "/err");
  EXPECT_NE(err.find("the local chat server did not start"), std::string::npos) << err;
  EXPECT_NE(err.find("address already in use"), std::string::npos) << err;
  runShell("rm -rf '" + home + "'");
}

}  // namespace
}  // namespace servertest
