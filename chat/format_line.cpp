#include "chat/format_line.h"

#include <algorithm>
#include <cstdlib>

namespace chat {

namespace {

// Writes value as exactly `width` decimal digits (value is never negative here).
char* putDigits(char* out, int64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

// Appends the time text to out without a string of its own in between.
void appendLogTime(std::string& out, const TimeValue& t) {
  const CivilTime c = toCivil(t);
  char buf[40];
  char* p = buf;
  // Years outside 0 to 9999 never come from the wire; they still print in full.
  if (c.year < 0 || c.year > 9999) {
    std::string year = std::to_string(c.year);
    p = std::copy(year.begin(), year.end(), p);
  } else {
    p = putDigits(p, c.year, 4);
  }
  *p++ = '-';
  p = putDigits(p, c.month, 2);
  *p++ = '-';
  p = putDigits(p, c.day, 2);
  *p++ = 'T';
  p = putDigits(p, c.hour, 2);
  *p++ = ':';
  p = putDigits(p, c.minute, 2);
  *p++ = ':';
  p = putDigits(p, c.second, 2);
  if (t.offsetSeconds == 0) {
    *p++ = 'Z';
  } else {
    // The offset as whole minutes, so its minutes part is always below 60.
    const int32_t minutes = t.offsetSeconds / 60;
    *p++ = minutes < 0 ? '-' : '+';
    p = putDigits(p, std::abs(minutes) / 60, 2);
    *p++ = ':';
    p = putDigits(p, std::abs(minutes) % 60, 2);
  }
  out.append(buf, p);
}

}  // namespace

std::string formatLogTime(const TimeValue& t) {
  std::string out;
  appendLogTime(out, t);
  return out;
}

void appendChatMessage(std::string& out, const chatMessageView& m) {
  // Room for the longest prefix and the newline the log adds, so that append moves nothing.
  if (!m.Time.isZero()) {
    out.reserve(out.size() + 29 + m.Body.size());
    out += '[';
    appendLogTime(out, m.Time);
    out += "] ";
    out += m.Body;
    return;
  }
  out.reserve(out.size() + 13 + m.Id.size() + m.Body.size());
  out += "[no-time] ";
  out += m.Id;
  out += ": ";
  out += m.Body;
}

std::string formatChatMessage(const chatMessage& m) {
  std::string line;
  appendChatMessage(line, chatMessageView{m.Id, m.Time, m.Body});
  return line;
}

}  // namespace chat
