#pragma once

// The reader task: the one background task that receives from the chat server and turns
// every message into text for the log.

#include <functional>
#include <string>

#include "chat/conn.h"

namespace chat {

// Hands one piece of log text to the UI thread without waiting (appendLogSafely bound to the
// application, the scroll view and the log label).
using LogAppender = std::function<void(std::string piece)>;

// Reads messages from conn until the first read failure, handing each log piece to
// appendLog; the last piece is the "read error: " line.
void runReader(Conn& conn, const LogAppender& appendLog);

// Starts runReader on a thread of its own, which nobody joins.
void startReader(Conn& conn, LogAppender appendLog);

}  // namespace chat
