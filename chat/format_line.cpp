#include "chat/format_line.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace chat {

namespace {

// "00" to "99", two bytes each.
constexpr auto kPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes value (0 to 99) as two decimal digits.
char* putTwoDigits(char* out, int value) {
  std::memcpy(out, &kPairs[2 * static_cast<size_t>(value)], 2);
  return out + 2;
}

// Appends the time text to out without a string of its own in between.
void appendLogTime(std::string& out, const protocol::TimeValue& t) {
  const protocol::CivilTime c = protocol::toCivil(t);
  char buf[40];
  char* p = buf;
  // Years outside 0 to 9999 never come from the wire; they still print in full.
  if (c.year < 0 || c.year > 9999) {
    std::string year = std::to_string(c.year);
    p = std::copy(year.begin(), year.end(), p);
  } else {
    p = putTwoDigits(p, static_cast<int>(c.year / 100));
    p = putTwoDigits(p, static_cast<int>(c.year % 100));
  }
  *p++ = '-';
  p = putTwoDigits(p, c.month);
  *p++ = '-';
  p = putTwoDigits(p, c.day);
  *p++ = 'T';
  p = putTwoDigits(p, c.hour);
  *p++ = ':';
  p = putTwoDigits(p, c.minute);
  *p++ = ':';
  p = putTwoDigits(p, c.second);
  if (t.offsetSeconds == 0) {
    *p++ = 'Z';
  } else {
    // The offset as whole minutes, so its minutes part is always below 60.
    const int32_t minutes = t.offsetSeconds / 60;
    *p++ = minutes < 0 ? '-' : '+';
    p = putTwoDigits(p, std::abs(minutes) / 60);
    *p++ = ':';
    p = putTwoDigits(p, std::abs(minutes) % 60);
  }
  out.append(buf, p);
}

// The same text from a time's own text in the servers' layout, whose date and clock are
// those of the time in its own offset and whose last six bytes are that offset.
void appendWrittenLogTime(std::string& out, std::string_view text, const protocol::TimeValue& t) {
  out.append(text.data(), 19);
  if (t.offsetSeconds == 0) {
    out += 'Z';  // also for "+00:00" and "-00:00"
  } else {
    out.append(text.data() + text.size() - 6, 6);
  }
}

}  // namespace

std::string formatLogTime(const protocol::TimeValue& t) {
  std::string out;
  appendLogTime(out, t);
  return out;
}

void appendChatMessage(std::string& out, const protocol::chatMessageView& m) {
  // Room for the longest prefix and the newline the log adds, so that append moves nothing.
  if (!m.Time.isZero()) {
    out.reserve(out.size() + 29 + m.Body.size());
    out += '[';
    if (m.TimeText.empty()) {
      appendLogTime(out, m.Time);
    } else {
      appendWrittenLogTime(out, m.TimeText, m.Time);
    }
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

std::string formatChatMessage(const protocol::chatMessage& m) {
  std::string line;
  appendChatMessage(line, protocol::chatMessageView{m.Id, m.Time, m.Body, {}});
  return line;
}

}  // namespace chat
