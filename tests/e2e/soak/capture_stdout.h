#pragma once

// Standard output into a temporary file while the load tests post: every post prints its
// echo line there, and the test compares them afterwards.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/read_file.h"

namespace soak {

// Standard output into a file for as long as it lives: every post prints its echo line.
class CaptureStdout {
 public:
  CaptureStdout() {
    char path[] = "/tmp/tesk-posting-XXXXXX";
    int fd = mkstemp(path);
    path_ = path;
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  // Puts standard output back and gives what was written meanwhile.
  std::string finish() {
    if (saved_ >= 0) {
      std::fflush(stdout);
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
      saved_ = -1;
    }
    return testsupport::readFile(path_);
  }
  ~CaptureStdout() {
    finish();
    unlink(path_.c_str());
  }

 private:
  std::string path_;
  int saved_ = -1;
};

}  // namespace soak
