/*
 * Starts a private session bus as a child process, gets the accessibility bus through it, and
 * reads a client's object tree there with blocking D-Bus calls. The constructor works in a fixed
 * order, directory, daemon, session connection, accessibility connection, and stops at the first
 * failure with the reason in error_. QtDBus holds the two connections under names kept in session_
 * and a11y_, and the queries look theirs up by name. Queries cache nothing, and a failed one gives
 * an empty, zero or missing value instead of an error.
 */
#include "tests/e2e/gui/accessibility.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <atomic>
#include <filesystem>

#include "tests/e2e/harness/harness.h"

extern char** environ;

namespace guitest {

namespace {

// Limits one call, not a whole walk: find() makes several calls for each object it visits.
constexpr int kCallMs = 5000;
const QString kAccessibleIface = QStringLiteral("org.a11y.atspi.Accessible");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");

QString q(const std::string& s) { return QString::fromStdString(s); }

// An error or a timeout also comes back as a message, of a type other than ReplyMessage, so
// callers check the type before they read arguments.
QDBusMessage call(const std::string& connection, const Accessible& a, const QString& iface,
                  const QString& method, const QVariantList& args = {}) {
  QDBusMessage m = QDBusMessage::createMethodCall(q(a.service), q(a.path), iface, method);
  m.setArguments(args);
  return QDBusConnection(q(connection)).call(m, QDBus::Block, kCallMs);
}

// Get wraps the value in a D-Bus variant, which is taken off here so that callers see the plain
// value.
std::optional<QVariant> property(const std::string& connection, const Accessible& a,
                                 const QString& iface, const QString& name) {
  QDBusMessage reply = call(connection, a, QStringLiteral("org.freedesktop.DBus.Properties"),
                            QStringLiteral("Get"), {iface, name});
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().at(0).value<QDBusVariant>().variant();
}

// Starts dbus-daemon on a session bus at dir/session; gives its address, or empty.
std::string startSessionBus(const std::string& dir, pid_t& pid) {
  // The daemon writes its address into this pipe. Close-on-exec keeps the original descriptors out
  // of the daemon, which gets only the copy made below.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  // The launcher that the bus starts keeps the accessibility bus's socket under
  // XDG_RUNTIME_DIR: a directory of this bus's own keeps tests that run at once apart.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    if (kv.starts_with("XDG_RUNTIME_DIR=") || kv.starts_with("DBUS_SESSION_BUS_ADDRESS=") ||
        kv.starts_with("DISPLAY=")) {
      continue;
    }
    env.push_back(kv);
  }
  env.push_back("XDG_RUNTIME_DIR=" + dir);
  // These pointers lead into the strings of env, so env must not change from here on. The strings
  // are built before the fork because allocating in the child could hang on a lock that another
  // thread held at that moment.
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string address = "--address=unix:path=" + dir + "/session";
  std::string log = dir + "/daemon.log";
  pid = fork();
  if (pid == 0) {
    // The setting outlasts the exec: if the test dies without running the destructor, the daemon
    // still gets SIGTERM.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Descriptor 3 is the one that --print-address=3 names.
    dup2(fds[1], 3);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(logFd >= 0 ? logFd : devnull, 2);
    const char* argv[] = {"dbus-daemon",       "--config-file=/usr/share/dbus-1/session.conf",
                          address.c_str(),     "--nofork",
                          "--print-address=3", nullptr};
    execvpe("dbus-daemon", const_cast<char**>(argv), envp.data());
    // Reached only when exec fails. The exit closes the pipe, so the parent reads end of file and
    // returns an empty address; _exit skips the exit handlers and stdio buffers inherited from the
    // test.
    _exit(127);
  }
  // With the parent's own write end open, a daemon that died early would never show as end of file
  // below.
  close(fds[1]);
  std::string printed;
  pollfd p{fds[0], POLLIN, 0};
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polling in slices of 200 ms lets the 10 s deadline be checked while nothing arrives. Reading
  // single bytes ends the address exactly at its newline.
  while (std::chrono::steady_clock::now() < until && poll(&p, 1, 200) >= 0) {
    if (p.revents == 0) continue;
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    printed += c;
  }
  close(fds[0]);
  return printed;
}

}  // namespace

// The qualified name is needed: inside the class, missingPrograms alone would mean this method.
std::string AccessibilityBus::missingPrograms() {
  return guitest::missingPrograms(
      {{"dbus-daemon", "dbus-daemon"}, {"/usr/libexec/at-spi-bus-launcher", "at-spi2-core"}});
}

AccessibilityBus::AccessibilityBus() {
  // QtDBus hands back the existing connection when a name is used twice, so each instance numbers
  // its own: the first gets tesk-session-1 and tesk-a11y-1.
  static std::atomic<int> count{0};
  const std::string n = std::to_string(++count);
  session_ = "tesk-session-" + n;
  a11y_ = "tesk-a11y-" + n;
  char tmpl[] = "/tmp/tesk-a11y-XXXXXX";
  // mkdtemp writes the chosen name over the X's in tmpl. On failure dir_ stays empty and daemon_
  // stays -1, which the destructor takes as nothing to undo.
  if (mkdtemp(tmpl) == nullptr) {
    error_ = "mkdtemp failed";
    return;
  }
  dir_ = tmpl;
  std::string address = startSessionBus(dir_, daemon_);
  if (address.empty()) {
    error_ = "dbus-daemon did not start";
    return;
  }
  QDBusConnection session = QDBusConnection::connectToBus(q(address), q(session_));
  if (!session.isConnected()) {
    error_ = "cannot connect to the session bus: " + session.lastError().message().toStdString();
    return;
  }
  // Asking for the accessibility bus starts it. A Qt client finds it only once it runs: Qt
  // watches for the launcher's name but does not start it.
  QDBusMessage m = QDBusMessage::createMethodCall(
      QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
      QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
  // The answer waits for the launcher and the second bus to start, hence a longer limit than
  // kCallMs.
  QDBusMessage reply = session.call(m, QDBus::Block, 20000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    error_ = "no accessibility bus: " + reply.errorMessage().toStdString();
    return;
  }
  QDBusConnection a11y =
      QDBusConnection::connectToBus(reply.arguments().at(0).toString(), q(a11y_));
  if (!a11y.isConnected()) {
    error_ = "cannot connect to the accessibility bus: " + a11y.lastError().message().toStdString();
  }
}

AccessibilityBus::~AccessibilityBus() {
  QDBusConnection::disconnectFromBus(q(a11y_));
  QDBusConnection::disconnectFromBus(q(session_));
  // The launcher leaves when its session bus goes, and takes the accessibility bus with it.
  if (daemon_ > 0) {
    // The pid must be positive here: kill with -1 would signal every process the user may signal.
    kill(daemon_, SIGTERM);
    // Reaps the child, and makes sure the daemon is gone before its directory is removed.
    waitpid(daemon_, nullptr, 0);
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

// The second variable makes Qt expose its objects even when no screen reader is announced on the
// bus.
std::map<std::string, std::string> AccessibilityBus::clientEnv() const {
  return {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_ + "/session"},
          {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
}

// Lists the bus names every 50 ms and asks each connection's root object for its role and name.
// The limit is checked between rounds, so a slow answer can carry the wait past it.
std::optional<Accessible> AccessibilityBus::waitApplication(const std::string& name,
                                                            std::chrono::milliseconds limit) {
  QDBusConnection bus(q(a11y_));
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    QDBusMessage m = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
    QDBusMessage reply = bus.call(m, QDBus::Block, kCallMs);
    const QStringList names =
        reply.arguments().isEmpty() ? QStringList{} : reply.arguments().at(0).toStringList();
    for (const QString& service : names) {
      // Unique names start with a colon and every connection has one; well-known names would only
      // repeat the same programs. The test's own connection is left out.
      if (!service.startsWith(u':') || service == bus.baseService()) continue;
      Accessible root{service.toStdString(), kRootPath.toStdString()};
      if (roleName(root) == "application" && this->name(root) == name) return root;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// Root itself is not tested. A child is tested before its descendants, and those before its next
// sibling: with a panel holding label A, followed by label B, a search for "label" gives A. The
// name is fetched only when the role matches.
std::optional<Accessible> AccessibilityBus::find(const Accessible& root, const std::string& role,
                                                 const std::optional<std::string>& wanted) {
  for (const Accessible& child : children(root)) {
    if (roleName(child) == role && (!wanted || name(child) == *wanted)) return child;
    if (auto below = find(child, role, wanted)) return below;
  }
  return std::nullopt;
}

// A failed call looks the same as an object without children, so a walk passes over objects that
// vanish meanwhile.
std::vector<Accessible> AccessibilityBus::children(const Accessible& a) {
  QDBusMessage reply = call(a11y_, a, kAccessibleIface, QStringLiteral("GetChildren"));
  std::vector<Accessible> out;
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
  // The reply is an array of structures, each a bus name and an object path. The reads must follow
  // that layout, with each begin matched by its end.
  const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
  list.beginArray();
  while (!list.atEnd()) {
    QString service;
    QDBusObjectPath path;
    list.beginStructure();
    list >> service >> path;
    list.endStructure();
    out.push_back({service.toStdString(), path.path().toStdString()});
  }
  list.endArray();
  return out;
}

std::string AccessibilityBus::roleName(const Accessible& a) {
  QDBusMessage reply = call(a11y_, a, kAccessibleIface, QStringLiteral("GetRoleName"));
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().at(0).toString().toStdString();
}

// An unnamed object and a failed read both give an empty string.
std::string AccessibilityBus::name(const Accessible& a) {
  auto v = property(a11y_, a, kAccessibleIface, QStringLiteral("Name"));
  return v ? v->toString().toStdString() : std::string();
}

// The states arrive as 32-bit words, lowest first: state 12 is bit 12 of the first word, and state
// 35 would be bit 3 of the second. A failed call gives 0, so hasState() then reports every state
// as unset.
uint64_t AccessibilityBus::states(const Accessible& a) {
  QDBusMessage reply = call(a11y_, a, kAccessibleIface, QStringLiteral("GetState"));
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return 0;
  const QDBusArgument words = reply.arguments().at(0).value<QDBusArgument>();
  uint64_t bits = 0;
  int shift = 0;
  words.beginArray();
  while (!words.atEnd()) {
    uint32_t word = 0;
    words >> word;
    // Shifting a 64-bit value by 64 or more is undefined, so further words are read but dropped.
    if (shift < 64) bits |= static_cast<uint64_t>(word) << shift;
    shift += 32;
  }
  words.endArray();
  return bits;
}

// An end offset of -1 means the end of the text. Empty text is a valid answer, distinct from
// nullopt.
std::optional<std::string> AccessibilityBus::text(const Accessible& a) {
  QDBusMessage reply =
      call(a11y_, a, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1});
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().at(0).toString().toStdString();
}

// The name in which goes out unchanged as the property name; an object without the value interface
// gives nullopt.
std::optional<double> AccessibilityBus::value(const Accessible& a, const std::string& which) {
  auto v = property(a11y_, a, QStringLiteral("org.a11y.atspi.Value"), q(which));
  if (!v) return {};
  return v->toDouble();
}

}  // namespace guitest
