#pragma once

// The whole of a file as bytes, for tests and benchmarks that read what a child process, a
// server or an installation wrote. A file that cannot be opened reads as empty.

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace testsupport
