// tesk-chat-server: the local chat server for development. Listens for TLS WebSocket
// clients, keeps the last messages in memory and sends every post to every subscriber.

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/chat_server/options.h"
#include "tools/chat_server/server.h"
#include "tools/chat_server/server_log.h"

namespace {

// Writes the bound port where a script can read it; the rename makes it appear whole.
bool writePortFile(const std::string& path, uint16_t port) {
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return false;
  std::fprintf(f, "%u\n", port);
  if (std::fclose(f) != 0) return false;
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto opts = chat_server::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!opts) {
    std::fprintf(stderr, "tesk-chat-server: %s\n%s", opts.error().text.c_str(),
                 chat_server::usageText().c_str());
    return 2;
  }
  if (opts->help) {
    std::fputs(chat_server::usageText().c_str(), stdout);
    return 0;
  }

  // The signals arrive as readable bytes on a descriptor the event loop polls, so stopping
  // needs no handler and no global flag.
  // A shell starts background jobs with SIGINT ignored; the default disposition is restored
  // so that nothing but the mask decides where the signal goes.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (stopFd < 0) {
    chat_server::logLine("signalfd failed");
    return 1;
  }
  // OpenSSL writes to the sockets itself; a client gone away must be an error, not a signal.
  signal(SIGPIPE, SIG_IGN);

  auto server = chat_server::Server::create(*opts);
  if (!server) {
    chat_server::logLine(server.error().text);
    return 1;
  }
  if (!opts->portFile.empty() && !writePortFile(opts->portFile, (*server)->port())) {
    chat_server::logLine("cannot write port file " + opts->portFile);
    return 1;
  }
  chat_server::logLine("listening on wss://" + opts->host + ":" +
                       std::to_string((*server)->port()) + opts->path);
  auto st = (*server)->run(stopFd);
  if (!st) {
    chat_server::logLine(st.error().text);
    return 1;
  }
  return 0;
}
