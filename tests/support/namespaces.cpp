#include "tests/support/namespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

bool inOwnUserNamespace = false;

std::string readSetting(const char* path) {
  std::ifstream in(path);
  std::string value;
  in >> value;
  return value;
}

// The kernel settings that forbid a user namespace to this process, as a parenthesis, or
// empty when none of them reads as forbidding.
std::string forbiddingSettings() {
  std::string found;
  auto note = [&](const char* name, const char* path, const char* forbids) {
    if (readSetting(path) != forbids) return;
    found += (found.empty() ? " (" : ", ") + std::string(name) + " is " + forbids;
  };
  note("user.max_user_namespaces", "/proc/sys/user/max_user_namespaces", "0");
  note("kernel.unprivileged_userns_clone", "/proc/sys/kernel/unprivileged_userns_clone", "0");
  note("kernel.apparmor_restrict_unprivileged_userns",
       "/proc/sys/kernel/apparmor_restrict_unprivileged_userns", "1");
  return found.empty() ? found : found + ")";
}

// Writes text to a file of /proc; an error text, empty on success.
std::string writeProc(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::string(path) + ": " + std::strerror(errno);
  ssize_t n = write(fd, text.data(), text.size());
  int err = errno;
  close(fd);
  if (n != static_cast<ssize_t>(text.size())) return std::string(path) + ": " + std::strerror(err);
  return "";
}

// Writes text to a new file in dir; its path, empty on failure.
std::string writeTemp(const std::string& dir, const char* name, const std::string& text) {
  std::string path = dir + "/" + name;
  std::ofstream out(path, std::ios::binary);
  out << text;
  return out.good() ? path : "";
}

// The machine's nsswitch.conf with hosts read from files only; users and groups keep their
// sources.
std::string filesOnlyForHosts() {
  std::ifstream in("/etc/nsswitch.conf");
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t") != std::string::npos &&
        line.compare(line.find_first_not_of(" \t"), 6, "hosts:") == 0)
      continue;
    kept += line + "\n";
  }
  return kept + "hosts: files\n";
}

std::string bindOver(const std::string& source, const char* target) {
  if (mount(source.c_str(), target, nullptr, MS_BIND, nullptr) != 0)
    return std::string("binding over ") + target + ": " + std::strerror(errno);
  return "";
}

}  // namespace

std::string enterUserNamespace() {
  if (inOwnUserNamespace) return "";
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER) != 0) {
    const int err = errno;
    return std::string("unshare(CLONE_NEWUSER): ") + std::strerror(err) +
           (err == EINVAL ? " (the process has more than one thread)" : forbiddingSettings());
  }
  // Without setgroups denied, an unprivileged process may not write its gid map.
  std::string error = writeProc("/proc/self/setgroups", "deny");
  if (error.empty())
    error =
        writeProc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n");
  if (error.empty())
    error =
        writeProc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
  if (!error.empty()) return "user namespace: " + error + forbiddingSettings();
  inOwnUserNamespace = true;
  return "";
}

std::string enterPrivateHosts(const std::string& hosts) {
  // Root makes the mount namespace as it is, keeping every uid (a real squid changes to
  // another); anyone else in a user namespace of its own.
  if (unshare(CLONE_NEWNS) != 0) {
    const std::string userError = enterUserNamespace();
    if (unshare(CLONE_NEWNS) != 0) {
      return "a private /etc/hosts needs a mount namespace, and so a user namespace or root: " +
             (userError.empty() ? "" : userError + "; ") +
             "unshare(CLONE_NEWNS): " + std::strerror(errno);
    }
  }
  // Mounts made from here on stay in this namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("making / private: ") + std::strerror(errno);
  char dirTemplate[] = "/tmp/tesk-hosts-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) return std::string("mkdtemp: ") + std::strerror(errno);
  const std::string dir = dirTemplate;
  const std::string hostsFile = writeTemp(dir, "hosts", hosts);
  const std::string nsswitchFile = writeTemp(dir, "nsswitch.conf", filesOnlyForHosts());
  std::string error;
  if (hostsFile.empty() || nsswitchFile.empty()) error = "writing the files in " + dir;
  if (error.empty()) error = bindOver(hostsFile, "/etc/hosts");
  if (error.empty()) error = bindOver(nsswitchFile, "/etc/nsswitch.conf");
  // A name service cache daemon would answer from the machine's configuration: its socket is
  // hidden under an empty folder.
  struct stat st {};
  if (error.empty() && stat("/run/nscd", &st) == 0 && S_ISDIR(st.st_mode)) {
    mkdir((dir + "/nscd").c_str(), 0700);
    error = bindOver(dir + "/nscd", "/run/nscd");
    rmdir((dir + "/nscd").c_str());
  }
  // The mounts hold the files' contents; the names go now, so nothing is left behind.
  if (!hostsFile.empty()) unlink(hostsFile.c_str());
  if (!nsswitchFile.empty()) unlink(nsswitchFile.c_str());
  rmdir(dir.c_str());
  return error;
}

}  // namespace testsupport
