// Any payload either fails to decode or decodes to valid UTF-8 texts; decoding into the
// reader's envelope of views (one kept across all inputs) gives the same result or the same
// failure; a decoded envelope that can be written again decodes from its own text to the
// very same values, and a record shows the same log line from either. The input
// also serves as a post's body, any bytes at all, which must come back with only its
// invalid bytes replaced; and the block-wise UTF-8 check must agree with the definition.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/utf8.h"
#include "chat/format_line.h"
#include "protocol/json_codec.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// b is of either kind: owned, or views of the payload.
template <class Record>
void checkSameRecord(const protocol::chatMessage& a, const Record& b) {
  check(a.Id == b.Id && a.Body == b.Body);
  check(a.Time.seconds == b.Time.seconds && a.Time.nanos == b.Time.nanos &&
        a.Time.offsetSeconds == b.Time.offsetSeconds);
  if constexpr (std::is_same_v<Record, protocol::chatMessageView>) {
    // A view may show its time from the time's own text: the line is the same.
    std::string line;
    chat::appendChatMessage(line, b);
    check(line == chat::formatChatMessage(a));
  }
}

template <class Envelope>
void checkSame(const protocol::jsonMessage& a, const Envelope& b) {
  check(a.Type == b.Type && a.Count == b.Count && a.Error == b.Error);
  check(a.Message.has_value() == b.Message.has_value());
  if (a.Message) checkSameRecord(*a.Message, *b.Message);
  check(a.Messages.size() == b.Messages.size());
  for (size_t i = 0; i < a.Messages.size(); ++i) checkSameRecord(a.Messages[i], b.Messages[i]);
}

bool validText(std::string_view s) { return base::isValidUtf8Reference(s); }

// U+FFFD for every byte at which no valid sequence starts.
std::string repaired(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    const size_t len = base::validUtf8SequenceLength(s);
    if (len == 0) {
      out += base::kReplacementUtf8;
      s.remove_prefix(1);
    } else {
      out += s.substr(0, len);
      s.remove_prefix(len);
    }
  }
  return out;
}

void checkText(const protocol::chatMessage& r) {
  check(validText(r.Id) && validText(r.Body));
  check(r.Time.nanos >= 0 && r.Time.nanos < 1'000'000'000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  check(base::isValidUtf8(payload) == base::isValidUtf8Reference(payload));

  protocol::jsonMessage post;
  post.Type = "post";
  post.Message.emplace().Body = std::string(payload);
  base::Result<std::string> posted = protocol::encodeMessage(post);
  check(posted.ok() && validText(*posted));
  base::Result<protocol::jsonMessage> back = protocol::decodeMessage(*posted);
  check(back.ok() && back->Message && back->Message->Body == repaired(payload));

  base::Result<protocol::jsonMessage> m = protocol::decodeMessage(payload);
  static protocol::jsonMessageView view;
  base::Status viewed = protocol::decodeMessage(payload, view);
  check(viewed.ok() == m.ok());
  if (!m.ok()) {
    check(viewed.error().text == m.error().text);
    return 0;
  }
  checkSame(*m, view);
  check(validText(m->Type) && validText(m->Error));
  if (m->Message) checkText(*m->Message);
  for (const protocol::chatMessage& r : m->Messages) checkText(r);

  // Times of the looser reading (an offset of 24 hours) cannot be written.
  base::Result<std::string> text = protocol::encodeMessage(*m);
  if (!text.ok()) return 0;
  base::Result<protocol::jsonMessage> again = protocol::decodeMessage(*text);
  check(again.ok());
  checkSame(*m, *again);
  return 0;
}
