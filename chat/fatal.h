#pragma once

// Fatal failures of the start-up and send paths: one time-stamped line on standard error,
// then the process ends at once with status 1.

#include <ctime>
#include <string>
#include <string_view>

namespace chat {

// "YYYY/MM/DD HH:MM:SS " + message, with a newline added unless message ends with one.
std::string fatalLine(const std::tm& local, std::string_view message);

// Writes fatalLine for the local time now and calls _exit(1): no destructors run and
// nothing is closed in order.
[[noreturn]] void fatal(std::string_view message);

}  // namespace chat
