#pragma once

// The wire records: one chat record and the envelope of every protocol message.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/time_value.h"

namespace protocol {

struct chatMessage {
  std::string Id;    // "id", written only when not empty
  TimeValue Time;    // "time", always written
  std::string Body;  // "body", always written
};

struct jsonMessage {
  std::string Type;                    // "type", always written
  std::optional<chatMessage> Message;  // "message", written only when present
  std::vector<chatMessage> Messages;   // "messages", written only when not empty
  int64_t Count = 0;                   // "count", written only when not 0
  std::string Error;                   // "error", written only when not empty
};

}  // namespace protocol
