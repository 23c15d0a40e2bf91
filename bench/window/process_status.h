#pragma once

// A field of a process's /proc status file (VmRSS, VmHWM, RssAnon), in MiB; -1 when it cannot
// be read.

#include <cstring>
#include <fstream>
#include <string>

namespace windowbench {

// process: a pid, or "self".
inline double statusMiB(const std::string& process, const char* field) {
  std::ifstream status("/proc/" + process + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) / 1024.0;
  }
  return -1;
}

}  // namespace windowbench
