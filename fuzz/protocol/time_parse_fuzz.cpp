// Any text either fails to read as a time or reads to a value whose written form, when it
// can be written, reads back to the same instant and offset; and parseTime's shorter way for
// the servers' layout agrees with the two readings alone, its texts being the log's own.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "chat/format_line.h"
#include "protocol/time_value.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<protocol::TimeValue> t = protocol::parseTime(text);
  base::Result<protocol::TimeValue> slow = protocol::parseTimeByReadings(text);
  check(t.ok() == slow.ok());
  check(t.ok() || !protocol::parseServerLayoutTime(text));
  if (!t.ok()) return 0;
  check(t->seconds == slow->seconds && t->nanos == slow->nanos &&
        t->offsetSeconds == slow->offsetSeconds);
  check(t->nanos >= 0 && t->nanos < 1'000'000'000);
  if (std::optional<protocol::TimeValue> server = protocol::parseServerLayoutTime(text)) {
    // The servers' layout alone: the same value, and the log's text for it as written.
    check(server->seconds == t->seconds && server->nanos == t->nanos &&
          server->offsetSeconds == t->offsetSeconds);
    const std::string zone = t->offsetSeconds == 0 ? "Z" : std::string(text.substr(size - 6));
    check(chat::formatLogTime(*t) == std::string(text.substr(0, 19)) + zone);
  }
  const protocol::CivilTime c = protocol::toCivil(*t);
  check(c.year >= 0 && c.year <= 9999 && c.month >= 1 && c.month <= 12 && c.day >= 1 &&
        c.day <= 31 && c.hour < 24 && c.minute < 60 && c.second < 60 && c.nanos == t->nanos);

  base::Result<std::string> written = protocol::formatTime(*t);
  // Only the looser reading's offsets of 24 hours or more cannot be written.
  check(written.ok() || t->offsetSeconds <= -86400 || t->offsetSeconds >= 86400);
  if (!written.ok()) return 0;
  base::Result<protocol::TimeValue> back = protocol::parseTime(*written);
  check(back.ok());
  check(back->seconds == t->seconds && back->nanos == t->nanos &&
        back->offsetSeconds == t->offsetSeconds);
  return 0;
}
