// The chat room over any request text: whatever it sends back, to the sender or to every
// subscriber, is an envelope the client decodes.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/json_codec.h"
#include "tools/chat_server/chat_room.h"
#include "tools/chat_server/server_clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  chat_server::ChatRoom room(4);
  const auto now = chat_server::timeFromUnix(1700000000, 123456789, 3600);
  // Twice, so a post is held and a subscribe can send it back.
  for (int round = 0; round < 2; ++round) {
    auto out = room.handle(text, now);
    for (const std::string* json : {&out.reply, &out.broadcast}) {
      if (!json->empty() && !protocol::decodeMessage(*json).ok()) std::abort();
    }
  }
  auto batch = room.handle(R"({"type":"subscribe","count":10})", now);
  if (!batch.reply.empty() && !protocol::decodeMessage(batch.reply).ok()) std::abort();
  return 0;
}
