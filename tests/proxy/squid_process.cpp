#include "tests/proxy/squid_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/proxy/scripted_proxy.h"

#include "tests/support/read_file.h"

extern char** environ;

namespace proxytest {
namespace {

using namespace std::chrono_literals;

using testsupport::readFile;

bool accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// squid drops root for this user; the Debian package makes "proxy".
std::string effectiveUser() {
  for (const char* name : {"proxy", "nobody"}) {
    if (getpwnam(name)) return name;
  }
  return "";
}

// squid names its shared memory segments in /dev/shm after its service name, "squid" unless
// told: a name of this squid's own keeps them from those of another squid, running or left
// behind by one that was killed (another user's cannot even be replaced). The name is the
// temporary directory's own letters.
std::string serviceName(const std::string& dir) { return "tesk" + dir.substr(dir.rfind('-') + 1); }

// Starts squid and a watchdog that kills it once the write end of a pipe closes: when the
// test stops it, and also when the test process ends abruptly (a sanitizer's halt), since
// squid itself drops root and so loses any parent-death signal. Between fork and exec only
// system calls run, as the test process has threads.
bool launch(const std::string& bin, const std::string& dir, pid_t& squid, pid_t& watchdog,
            int& watchdogFd) {
  std::string out = dir + "/squid.out";
  std::string conf = dir + "/squid.conf";
  std::string service = serviceName(dir);
  char* argv[] = {const_cast<char*>(bin.c_str()),
                  const_cast<char*>("-N"),
                  const_cast<char*>("-n"),
                  service.data(),
                  const_cast<char*>("-f"),
                  conf.data(),
                  nullptr};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;

  squid = ::fork();
  if (squid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::close_range(3, ~0U, 0);  // none of the test's sockets goes along
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execve(bin.c_str(), argv, environ);
    ::_exit(127);
  }
  if (squid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }

  watchdog = ::fork();
  if (watchdog == 0) {
    ::dup2(fds[0], 0);
    ::close_range(1, ~0U, 0);
    char c;
    while (::read(0, &c, 1) != 0 && errno == EINTR) {
    }
    ::kill(squid, SIGKILL);
    ::_exit(0);
  }
  ::close(fds[0]);
  if (watchdog < 0) {
    ::kill(squid, SIGKILL);
    ::waitpid(squid, nullptr, 0);
    ::close(fds[1]);
    return false;
  }
  watchdogFd = fds[1];
  return true;
}

// squid is killed by the watchdog before it is reaped here, so its pid cannot have been
// reused by the time the signal goes out.
void halt(pid_t& squid, pid_t& watchdog, int& watchdogFd) {
  if (watchdogFd >= 0) ::close(watchdogFd);
  if (watchdog > 0) ::waitpid(watchdog, nullptr, 0);
  if (squid > 0) ::waitpid(squid, nullptr, 0);
  squid = watchdog = watchdogFd = -1;
}

}  // namespace

std::string SquidProcess::binary() {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/usr/local/sbin:/sbin";
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/squid";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::optional<SquidProcess> SquidProcess::start(const std::map<std::string, std::string>& hosts,
                                                const std::vector<uint16_t>& connectPorts,
                                                std::string* why) {
  std::string bin = binary();
  if (bin.empty()) {
    *why = "squid is not installed";
    return std::nullopt;
  }
  char tmpl[] = "/tmp/tesk-squid-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    *why = "no temporary directory";
    return std::nullopt;
  }
  SquidProcess sq;
  sq.dir_ = tmpl;
  // squid writes its pid and logs after it has dropped root.
  ::chmod(sq.dir_.c_str(), 0777);
  {
    std::ofstream h(sq.dir_ + "/hosts");
    for (const auto& [name, address] : hosts) h << address << " " << name << "\n";
  }
  std::string user = effectiveUser();

  // The port is chosen free and then handed to squid; another process may take it in
  // between, so a start that fails is tried again on another port.
  for (int attempt = 0; attempt < 3; ++attempt) {
    sq.port_ = unusedPort();
    {
      std::ofstream c(sq.dir_ + "/squid.conf");
      c << "http_port 127.0.0.1:" << sq.port_ << "\n"
        << "pid_filename " << sq.dir_ << "/squid.pid\n"
        << "cache_log " << sq.dir_ << "/cache.log\n"
        << "access_log stdio:" << sq.dir_ << "/access.log\n"
        << "cache_store_log none\n"
        << "cache deny all\n"
        << "cache_mem 8 MB\n"
        << "hosts_file " << sq.dir_ << "/hosts\n"
        << "netdb_filename none\n"
        << "pinger_enable off\n"
        << "shutdown_lifetime 0 seconds\n"
        << "logfile_rotate 0\n";
      if (!user.empty()) c << "cache_effective_user " << user << "\n";
      c << "acl CONNECT method CONNECT\n";
      for (uint16_t p : connectPorts) c << "acl test_ports port " << p << "\n";
      if (!connectPorts.empty()) c << "http_access allow CONNECT test_ports\n";
      c << "http_access deny all\n";
    }

    if (!launch(bin, sq.dir_, sq.pid_, sq.watchdogPid_, sq.watchdogFd_)) {
      *why = "cannot start squid";
      return std::nullopt;
    }
    auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      if (accepts(sq.port_)) return sq;
      if (::waitpid(sq.pid_, nullptr, WNOHANG) == sq.pid_) {
        sq.pid_ = -1;  // reaped: the watchdog must not signal that pid any more
        ::kill(sq.watchdogPid_, SIGKILL);
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    halt(sq.pid_, sq.watchdogPid_, sq.watchdogFd_);
    *why = "squid did not come up: " + readFile(sq.dir_ + "/squid.out") +
           readFile(sq.dir_ + "/cache.log");
  }
  return std::nullopt;
}

SquidProcess::SquidProcess(SquidProcess&& other) noexcept
    : pid_(other.pid_),
      watchdogPid_(other.watchdogPid_),
      watchdogFd_(other.watchdogFd_),
      port_(other.port_),
      dir_(std::move(other.dir_)) {
  other.pid_ = other.watchdogPid_ = other.watchdogFd_ = -1;
  other.dir_.clear();
}

SquidProcess::~SquidProcess() {
  halt(pid_, watchdogPid_, watchdogFd_);
  if (!dir_.empty()) {
    std::error_code ec;
    // The killed squid's shared memory segments.
    const std::string prefix = serviceName(dir_) + "-";
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
      if (entry.path().filename().string().starts_with(prefix))
        std::filesystem::remove(entry.path(), ec);
    }
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string SquidProcess::accessLog() const { return readFile(dir_ + "/access.log"); }

}  // namespace proxytest
