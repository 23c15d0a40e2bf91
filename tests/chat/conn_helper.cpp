// A small program for the tests of the fatal paths: they must end a process, so the test
// runs this one and looks at its output and exit status.
//
//   conn_helper dial HOST PORT DEADLINE_MS   open, send the subscribe request, close
//   conn_helper post-after-close HOST PORT   open, send a close frame, then try to post
//   conn_helper interrupt HOST PORT          open, raise SIGINT, report the queued signal

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "chat/conn.h"
#include "chat/connection.h"
#include "chat/interrupt.h"
#include "chat/open_connection.h"
#include "protocol/requests.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  chat::Endpoint ep{argv[2], static_cast<uint16_t>(std::atoi(argv[3])), "/chat/ws"};
  const int limitMs = argc > 4 ? std::atoi(argv[4]) : 5000;
  auto conn = chat::initConnection(ep, net::deadlineIn(std::chrono::milliseconds(limitMs)));
  if (mode == "dial") {
    chat::sendMessage(*conn, protocol::subscribeRequest());
  } else if (mode == "post-after-close") {
    (void)conn->sendControl(8, {});
    protocol::jsonMessage post;
    post.Type = "post";
    chat::sendMessage(*conn, post);
  } else if (mode == "interrupt") {
    raise(SIGINT);
    std::string line = "queued " + std::to_string(chat::queuedInterrupt()) + "\n";
    [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, line.data(), line.size());
  }
  chat::closeConnection(*conn);
  return 0;
}
