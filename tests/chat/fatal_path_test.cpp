// The fatal paths end the process: each case runs conn_helper and checks its standard
// error line, its standard output and its exit status.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "tests/support/refused_port.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace testsupport;

// Runs the conn_helper program as a child process and judges it from outside, since the paths
// under test end the process that takes them. runHelper forks and execs the helper, gathers both
// output streams through pipes until they end, then reaps it into a HelperRun. The fatal cases
// pass that result to expectFatal, while the others check status and text themselves. Where a
// ScriptedServer takes part, some tests also look at what reached it, after waiting for the
// client's end or its frames.
struct HelperRun {
  std::string out, err;
  int status = -1;
};

// Runs the helper with args; closeStdout closes the read end of its standard output first.
HelperRun runHelper(std::vector<std::string> args, bool closeStdout = false) {
  int out[2], err[2];
  // dup2 copies lack the close-on-exec flag, so the helper keeps descriptors 1 and 2 but none of
  // the pipe's original ends. If it kept the read end of its own output, closeStdout could not
  // cause a SIGPIPE.
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  args.insert(args.begin(), CONN_HELPER);
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so this comes after the insert, which may move
  // them.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    execv(argv[0], argv.data());
    // Reached only when execv fails; it keeps the forked copy from running on through the tests.
    _exit(127);
  }
  // While the parent held a write end, the pipes would never report their end.
  close(out[1]);
  close(err[1]);
  if (closeStdout) close(out[0]);
  HelperRun r;
  // poll skips negative descriptors, so -1 marks a stream that is closed or was never read.
  pollfd fds[2] = {{closeStdout ? -1 : out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = closeStdout ? 1 : 2;
  // The 20 seconds bound each wait for output, not the whole run.
  while (open > 0 && poll(fds, 2, 20000) > 0) {
    for (int i = 0; i < 2; ++i) {
      // A closed pipe with nothing left may report POLLHUP alone; the read then returns 0 and
      // retires the stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        sinks[i]->append(buf, static_cast<size_t>(n));
      }
    }
  }
  waitpid(pid, &r.status, 0);
  return r;
}

const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

void expectFatal(const HelperRun& r, const std::string& message) {
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << r.status;
  EXPECT_EQ(r.out, "");
  // regex_match must cover all of the text and "." matches no newline, so a second line fails even
  // after a message ending in ".*".
  EXPECT_TRUE(std::regex_match(r.err, std::regex(kStamp + message + "\n"))) << r.err;
}

class FatalPath : public ::testing::Test {
 protected:
  void SetUp() override { trustTestCa(); }  // the helper inherits SSL_CERT_FILE
};

TEST_F(FatalPath, UnreachableServersGiveOneDialErrorLine) {
  RefusedPort refused;
  const uint16_t closedPort = refused.port();
  ScriptedServer silent({.answer = {.silentTcp = true}});
  struct Case {
    std::vector<std::string> args;
    std::string message;  // a regex
  };
  for (const auto& c : std::vector<Case>{
           {{"dial", "nosuch.invalid", "8443"}, "dial error: dial tcp: lookup nosuch.invalid: .*"},
           {{"dial", "127.0.0.1", std::to_string(closedPort)},
            R"(dial error: dial tcp 127\.0\.0\.1:\d+: connect: connection refused)"},
           {{"dial", "localhost", std::to_string(silent.port()), "300"},
            R"(dial error: read tcp 127\.0\.0\.1:\d+->127\.0\.0\.1:\d+: i/o timeout)"},
       }) {
    SCOPED_TRACE(c.args[1]);
    expectFatal(runHelper(c.args), c.message);
  }
}

TEST_F(FatalPath, CertificateFailuresGiveTheirReason) {
  struct Case {
    Cert cert;
    std::string reason;
  };
  for (const auto& c : std::vector<Case>{
           {Cert::UntrustedCa, "unable to get local issuer certificate"},
           {Cert::WrongHost, "hostname mismatch"},
           {Cert::Expired, "certificate has expired"},
       }) {
    ScriptedServer server({}, c.cert);
    expectFatal(runHelper({"dial", "localhost", std::to_string(server.port())}),
                "dial error: tls: failed to verify certificate: " + c.reason);
  }
}

TEST_F(FatalPath, HandshakeRefusalIsADialError) {
  ScriptedServer server({.answer = HandshakeAnswer::failing(403, "Forbidden", "no")});
  expectFatal(runHelper({"dial", "localhost", std::to_string(server.port())}),
              "dial error: websocket: bad handshake");
}

TEST_F(FatalPath, SuccessEchoesTheSubscribeRequest) {
  ScriptedServer server;
  HelperRun r = runHelper({"dial", "localhost", std::to_string(server.port())});
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.err;
  EXPECT_EQ(r.out, "sent: {\"type\":\"subscribe\",\"count\":100}\n");
  EXPECT_EQ(r.err, "");
  auto& c = server.connection(0);
  // Waiting for the client's end first makes the frame count below final.
  ASSERT_TRUE(c.waitClientEnd());
  EXPECT_TRUE(c.gotCloseAlert());
  ASSERT_EQ(c.frameCount(), 1u);
  EXPECT_EQ(c.frames()[0].payload, "{\"type\":\"subscribe\",\"count\":100}");
}

TEST_F(FatalPath, PostAfterACloseFrameIsAWriteError) {
  ScriptedServer server;
  HelperRun r = runHelper({"post-after-close", "localhost", std::to_string(server.port())});
  expectFatal(r, "write error: websocket: close sent");
  // The process ended without closing: no close alert reached the server.
  auto& c = server.connection(0);
  // Without this wait, the missing alert could just mean that the connection was still open.
  ASSERT_TRUE(c.waitClientEnd());
  EXPECT_FALSE(c.gotCloseAlert());
}

TEST_F(FatalPath, ClosedStandardOutputEndsTheProcessBySigpipe) {
  ScriptedServer server;
  HelperRun r = runHelper({"dial", "localhost", std::to_string(server.port())}, true);
  // A write to a pipe with no reader raises SIGPIPE, whose default action kills the process, so
  // there is a signal to check and no exit code.
  EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGPIPE) << r.status;
  // The request itself went out before the echo failed.
  EXPECT_TRUE(server.connection(0).waitFrames(1));
}

TEST_F(FatalPath, InterruptAfterOpeningIsQueuedAndSwallowed) {
  ScriptedServer server;
  HelperRun r = runHelper({"interrupt", "localhost", std::to_string(server.port())});
  // A normal exit with 0 shows that SIGINT did not take its default action, which would end the
  // process by signal.
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
  EXPECT_EQ(r.out, "queued " + std::to_string(SIGINT) + "\n");
}

}  // namespace
