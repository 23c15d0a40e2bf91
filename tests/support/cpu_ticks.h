#pragma once

// The processor time a process or one of its threads has used, from a /proc stat file
// (/proc/PID/stat or /proc/PID/task/TID/stat), for tests and benchmarks that watch how busy a
// child is.

#include <sstream>
#include <string>

#include "tests/support/read_file.h"

namespace testsupport {

// utime plus stime, in clock ticks (sysconf(_SC_CLK_TCK) a second); -1 when the file cannot
// be read or parsed (the process is gone).
inline long cpuTicks(const std::string& statPath) {
  const std::string stat = readFile(statPath);
  // The command's name may hold anything, ')' included: the fields that follow it start
  // after its last ')'. utime and stime are fields 14 and 15, counted from the pid.
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream fields(stat.substr(paren + 1));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;
  long user = 0, system = 0;
  if (!(fields >> user >> system)) return -1;
  return user + system;
}

}  // namespace testsupport
