#pragma once

// One chat record as one log line.

#include <string>

#include "protocol/record_views.h"
#include "protocol/records.h"

namespace chat {

// "[2024-05-01T12:30:45+02:00] body": the time in its own UTC offset, seconds truncated, "Z"
// for offset zero. A record at the zero instant (whatever its offset) has no time and gives
// "[no-time] id: body". No newline is added.
std::string formatChatMessage(const protocol::chatMessage& m);

// formatChatMessage appended to out, with room reserved for one more byte (the newline the
// log adds) so that appending it moves nothing.
void appendChatMessage(std::string& out, const protocol::chatMessageView& m);

// The time as the log shows it: date and clock in the time's own offset, without fraction.
std::string formatLogTime(const protocol::TimeValue& t);

}  // namespace chat
