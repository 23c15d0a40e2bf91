// A client under an address-space limit, for the test of the default message size limit.
// It sets RLIMIT_AS before anything works out that limit, connects to the scripted server
// on the given port, subscribes and runs the reader task to its end, keeping the log as the
// window does (the whole text built anew on every append). It prints the reader's last
// piece and exits 0; running out of memory ends it some other way.
//
//   memory_bound_child PORT ADDRESS_SPACE_BYTES

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "chat/conn.h"
#include "chat/connection.h"
#include "chat/open_connection.h"
#include "chat/reader.h"
#include "protocol/requests.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
  const rlim_t bytes = std::strtoull(argv[2], nullptr, 10);
  const rlimit limit{bytes, bytes};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 2;

  using namespace std::chrono_literals;
  auto conn = chat::openConnection({"localhost", port, "/chat/ws"}, net::deadlineIn(10s));
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().text.c_str());
    return 2;
  }
  if (chat::trySendMessage(**conn, protocol::subscribeRequest())) return 2;

  std::string log;
  std::string last;
  chat::runReader(**conn, [&](std::string_view piece) {
    log = log + std::string(piece);
    last = piece;
  });
  std::fputs(last.c_str(), stdout);
  return 0;
}
