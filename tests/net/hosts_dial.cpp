// Dials a host with name lookups that read only the hosts file given, for the TCP tests:
//
//   hosts_dial HOSTS_FILE HOST PORT
//
// Prints the remote address it connected to, or the dial's error text, on standard output,
// and exits 0 when it connected, 1 when the dial failed, and 3 when lookups of its own could
// not be arranged (standard error says what is missing).

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "net/tcp.h"
#include "tests/support/namespaces.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: hosts_dial HOSTS_FILE HOST PORT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream hosts;
  hosts << in.rdbuf();
  // Before any thread starts: the dial's lookup runs on one.
  if (std::string error = testsupport::enterPrivateHosts(hosts.str()); !error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 3;
  }
  using namespace std::chrono_literals;
  auto s = net::dialTcp(argv[2], static_cast<uint16_t>(std::stoi(argv[3])), net::deadlineIn(10s));
  std::printf("%s\n", s ? (*s)->remoteAddress().c_str() : s.error().text.c_str());
  return s ? 0 : 1;
}
