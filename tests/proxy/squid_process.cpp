#include "tests/proxy/squid_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/proxy/scripted_proxy.h"

extern char** environ;

namespace proxytest {
namespace {

using namespace std::chrono_literals;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string out = sq.dir_ + "/squid.out";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, sq.dir_.c_str());
    std::string conf = sq.dir_ + "/squid.conf";
    char* argv[] = {bin.data(), const_cast<char*>("-N"), const_cast<char*>("-f"), conf.data(),
                    nullptr};
    int rc = posix_spawn(&sq.pid_, bin.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      *why = "cannot start squid";
      sq.pid_ = -1;
      return std::nullopt;
    }
    auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      if (accepts(sq.port_)) return sq;
      if (::waitpid(sq.pid_, nullptr, WNOHANG) == sq.pid_) break;
      std::this_thread::sleep_for(50ms);
    }
    stop(sq.pid_);
    sq.pid_ = -1;
    *why = "squid did not come up: " + readFile(out) + readFile(sq.dir_ + "/cache.log");
  }
  return std::nullopt;
}

SquidProcess::SquidProcess(SquidProcess&& other) noexcept
    : pid_(other.pid_), port_(other.port_), dir_(std::move(other.dir_)) {
  other.pid_ = -1;
  other.dir_.clear();
}

SquidProcess::~SquidProcess() {
  stop(pid_);
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string SquidProcess::accessLog() const { return readFile(dir_ + "/access.log"); }

}  // namespace proxytest
