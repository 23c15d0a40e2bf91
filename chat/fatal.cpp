#include "chat/fatal.h"

#include <unistd.h>

#include <cstdio>

#include "base/utf8.h"

namespace chat {

namespace {

// Appends message with every control character made a visible escape: the line goes to a
// terminal, and a message carries text from the network (a proxy's reason phrase, say)
// that must not move its cursor, set its title or start an escape sequence. Tab stays.
void appendVisible(std::string& out, std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto escape = [&out](const char* prefix, unsigned char c) {
    out += prefix;
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  };
  const auto* p = reinterpret_cast<const unsigned char*>(message.data());
  const auto* end = p + message.size();
  while (p < end) {
    const unsigned char c = *p;
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      escape("\\x", c);
      ++p;
      continue;
    }
    const size_t len = c < 0x80 ? 1 : base::utf8SequenceLengthAt(p, end);
    if (len == 2 && c == 0xC2 && p[1] < 0xA0) {
      escape("\\u00", p[1]);  // U+0080..U+009F, the C1 controls (CSI and OSC among them)
    } else if (len == 0 && c < 0xA0) {
      escape("\\x", c);  // a stray 0x80..0x9F, which a terminal may take as a C1 control
    } else {
      out.append(reinterpret_cast<const char*>(p), len == 0 ? 1 : len);
    }
    p += len == 0 ? 1 : len;
  }
}

}  // namespace

std::string fatalLine(const std::tm& local, std::string_view message) {
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line = stamp;
  // A final newline ends the line as it is; any other newline is part of the message.
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  appendVisible(line, message);
  line.push_back('\n');
  return line;
}

void fatal(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string line = fatalLine(local, message);
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  _exit(1);
}

}  // namespace chat
