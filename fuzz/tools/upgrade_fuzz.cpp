// The server's answer to any request head: a 101 with an accept value, or one of its error
// statuses with a whole response.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/chat_server/upgrade.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view head(reinterpret_cast<const char*>(data), size);
  auto a = chat_server::answerUpgrade(head, "/chat/ws");
  if (a.accepted) {
    if (a.status != 101 || a.response.find("\r\nSec-WebSocket-Accept: ") == std::string::npos)
      std::abort();
  } else if ((a.status != 400 && a.status != 404 && a.status != 405) ||
             a.response.find("\r\n\r\n") == std::string::npos) {
    std::abort();
  }
  (void)chat_server::requestHeadLength(head);
  return 0;
}
