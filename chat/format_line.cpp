#include "chat/format_line.h"

#include <cstdlib>

namespace chat {

namespace {

void putDigits(std::string& out, int64_t value, int width) {
  char digits[24];
  int n = 0;
  uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (value < 0) out += '-';
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += digits[--n];
}

}  // namespace

std::string formatLogTime(const TimeValue& t) {
  const CivilTime c = toCivil(t);
  std::string out;
  out.reserve(25);
  putDigits(out, c.year, 4);
  out += '-';
  putDigits(out, c.month, 2);
  out += '-';
  putDigits(out, c.day, 2);
  out += 'T';
  putDigits(out, c.hour, 2);
  out += ':';
  putDigits(out, c.minute, 2);
  out += ':';
  putDigits(out, c.second, 2);
  if (t.offsetSeconds == 0) {
    out += 'Z';
    return out;
  }
  // The offset as whole minutes, so its minutes part is always below 60.
  const int32_t minutes = t.offsetSeconds / 60;
  out += minutes < 0 ? '-' : '+';
  putDigits(out, std::abs(minutes) / 60, 2);
  out += ':';
  putDigits(out, std::abs(minutes) % 60, 2);
  return out;
}

std::string formatChatMessage(const chatMessage& m) {
  std::string line;
  if (!m.Time.isZero()) {
    line.reserve(28 + m.Body.size());
    line += '[';
    line += formatLogTime(m.Time);
    line += "] ";
    line += m.Body;
    return line;
  }
  line.reserve(12 + m.Id.size() + m.Body.size());
  line += "[no-time] ";
  line += m.Id;
  line += ": ";
  line += m.Body;
  return line;
}

}  // namespace chat
