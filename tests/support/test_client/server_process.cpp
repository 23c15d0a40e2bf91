/*
 * Runs a server executable as a child process and lets a test steer it through signals and files.
 * The constructor makes a private directory, spawns the server with the shared certificates and
 * polls for the file where the port appears. The log is the child's redirected standard error,
 * read afresh on each call. A pid_ above zero marks a child not yet reaped; stop sends no signal
 * without one. The certificates are made on the first devCerts call and shared by later servers.
 */
#include "tests/support/test_client/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/read_file.h"

extern char** environ;

namespace servertest {

std::string makeTempDir() {
  std::string tmpl = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  tmpl += "/tesk-server-test.XXXXXX";
  // mkdtemp writes the chosen suffix over the X's in place, so tmpl then holds the real path.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

int runShell(const std::string& command) {
  int st = std::system(command.c_str());
  // A shell ended by a signal has no exit status and gives -1.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

namespace {

// A folder removed with everything in it when the process ends.
struct FolderRemovedAtExit {
  std::string path;
  ~FolderRemovedAtExit() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const DevCerts& devCerts() {
  // Built before certs, because the script writes under top.path. If the script fails, the throw
  // leaves certs unset and the next call tries again in the same folder.
  static const FolderRemovedAtExit top{makeTempDir()};
  static const DevCerts certs = [] {
    DevCerts c;
    c.dir = top.path + "/certs";
    if (runShell(std::string(TESK_MAKE_DEV_CERTS) + " " + c.dir) != 0)
      throw std::runtime_error("make-dev-certs failed");
    c.caFile = c.dir + "/ca.pem";
    c.certFile = c.dir + "/server.pem";
    c.keyFile = c.dir + "/server.key";
    return c;
  }();
  return certs;
}

ServerProcess::ServerProcess(std::vector<std::string> extraArgs) {
  const auto& certs = devCerts();
  dir_ = makeTempDir();
  logFile_ = dir_ + "/server.log";
  const std::string portFile = dir_ + "/port";
  std::vector<std::string> args = {TESK_CHAT_SERVER, "--listen",     "127.0.0.1:0",
                                   "--cert",         certs.certFile, "--key",
                                   certs.keyFile,    "--port-file",  portFile};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  // These pointers lead into the strings of args, so args must not change or go away before
  // posix_spawn returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child starts with default signal handling and nothing blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Without these flags posix_spawn ignores the two signal sets above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int rc = posix_spawn(&pid_, args[0].c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);

  // Port 0 in --listen leaves the choice to the system, so the number is known only from the file.
  // 1000 tries with 10 ms pauses give the server about 10 seconds.
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(portFile);
    unsigned p = 0;
    if (in >> p) {
      port_ = static_cast<uint16_t>(p);
      return;
    }
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("server exited at start: " + log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("server did not start listening: " + log());
}

ServerProcess::~ServerProcess() {
  // The child is killed and reaped before its directory is removed.
  if (pid_ > 0) stop(SIGKILL);
  runShell("rm -rf '" + dir_ + "'");
}

int ServerProcess::stop(int signal, std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      // Once reaped, the pid may be reused by the system, so it is forgotten here and a second
      // stop returns -1.
      pid_ = -1;
      if (WIFEXITED(st)) return WEXITSTATUS(st);
      // A server ended by SIGKILL (9) gives 137.
      return 128 + WTERMSIG(st);
    }
    if (std::chrono::steady_clock::now() >= until) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string ServerProcess::log() const { return testsupport::readFile(logFile_); }

bool ServerProcess::waitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // The log is read before the clock is checked, so text already there is found even with a zero
  // timeout.
  while (log().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace servertest
