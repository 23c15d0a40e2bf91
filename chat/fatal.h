#pragma once

// Fatal failures of the start-up and send paths: one time-stamped line on standard error,
// then the process ends at once with status 1.

#include <ctime>
#include <string>
#include <string_view>

namespace chat {

// "YYYY/MM/DD HH:MM:SS " + message + a newline (the message's own final newline serves as
// it). Inside the message, the controls that could drive a terminal are written as visible
// escapes: C0 controls but tab, and DEL, as \x00..\x1f and \x7f; the C1 controls U+0080..
// U+009F as \u0080..\u009f; bytes 0x80..0x9F that are not part of valid UTF-8 as \x80..
// \x9f. Everything else is kept as it is, invalid UTF-8 included.
std::string fatalLine(const std::tm& local, std::string_view message);

// Writes fatalLine for the local time now and calls _exit(1): no destructors run and
// nothing is closed in order.
[[noreturn]] void fatal(std::string_view message);

}  // namespace chat
