#pragma once

// The server's log on standard error: one line per connection and per failure, each
// stamped with the local date and time.

#include <string_view>

namespace chat_server {

void logLine(std::string_view text);

}  // namespace chat_server
