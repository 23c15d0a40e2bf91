// Writing an envelope as the exact JSON text the server expects: members in field order,
// empty optional members left out, no whitespace, and strings escaped so that the text is
// valid UTF-8 and safe to embed in HTML.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "protocol/json_codec.h"
#include "protocol/json_scan.h"
#include "protocol/text_writer.h"

namespace protocol {

namespace {

using json::TextWriter;

// The escape of every ASCII byte that needs one, padded to eight bytes so that it is
// stored in one move; length 0 for the bytes written as they are.
struct Escape {
  char text[7];
  uint8_t length;
};

struct EscapeTable {
  Escape e[128] = {};
  constexpr EscapeTable() {
    constexpr char kHex[] = "0123456789abcdef";
    for (int c = 0; c < 0x20; ++c) set(c, {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]});
    for (int c : {'<', '>', '&'}) set(c, {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]});
    set('"', {'\\', '"'});
    set('\\', {'\\', '\\'});
    set('\b', {'\\', 'b'});
    set('\t', {'\\', 't'});
    set('\n', {'\\', 'n'});
    set('\f', {'\\', 'f'});
    set('\r', {'\\', 'r'});
  }
  constexpr void set(int c, std::initializer_list<char> text) {
    Escape x = {};
    for (char t : text) x.text[x.length++] = t;
    e[c] = x;
  }
};

constexpr EscapeTable kEscapes{};

// At most six bytes written, eight stored.
inline char* writeEscape(char* w, unsigned char c) {
  const Escape& e = kEscapes.e[c];
  std::memcpy(w, &e, 8);
  return w + e.length;
}

// Any text: each byte that starts no valid UTF-8 sequence becomes U+FFFD.
void writeString(TextWriter& out, std::string_view s) {
  auto* p = reinterpret_cast<const unsigned char*>(s.data());
  auto* end = p + s.size();
  out.put('"');
  // The cursor and the end of the room stay in locals: stores through a char pointer
  // could alias a member, which would then be reloaded after every byte.
  char* w = out.take();
  const char* limit = out.limit();
  while (p < end) {
    // Each step writes at most six bytes and stores at most eight.
    if (limit - w < 8) {
      w = out.room(w, 8);
      limit = out.limit();
    }
    const unsigned char c = *p;
    if (json::isPlainOutputByte(c)) {
      *w++ = static_cast<char>(c);
      ++p;
      continue;
    }
    if (c < 0x80) {
      w = writeEscape(w, c);
      ++p;
      continue;
    }
    const size_t len = json::sequenceLength(p, end);
    if (len == 0) {
      std::memcpy(w, "\\ufffd", 6);
      w += 6;
      ++p;
    } else if (len == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
      // U+2028 and U+2029 end lines in JavaScript.
      std::memcpy(w, p[2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
      w += 6;
      p += 3;
    } else {
      // A fixed four-byte copy where the input allows it; only len bytes are kept.
      if (end - p >= 4) {
        std::memcpy(w, p, 4);
      } else {
        std::memcpy(w, p, len);
      }
      w += len;
      p += len;
    }
  }
  out.give(w);
  out.put('"');
}

base::Status writeRecord(TextWriter& out, const chatMessage& m) {
  out.put('{');
  if (!m.Id.empty()) {
    out.put("\"id\":");
    writeString(out, m.Id);
    out.put(',');
  }
  out.put("\"time\":\"");
  out.ensure(kMaxTimeTextSize);
  base::Result<size_t> n = writeTime(out.take(), m.Time);
  if (!n) return n.takeError();
  out.give(out.take() + *n);
  out.put("\",\"body\":");
  writeString(out, m.Body);
  out.put('}');
  return {};
}

// Room for the text with some escapes, so that the common request needs one allocation.
size_t sizeHint(const jsonMessage& m) {
  auto record = [](const chatMessage& r) { return 64 + r.Id.size() + r.Body.size(); };
  size_t n = 64 + m.Type.size() + m.Error.size();
  if (m.Message) n += record(*m.Message);
  for (const chatMessage& r : m.Messages) n += record(r);
  return n + n / 8;
}

}  // namespace

base::Result<std::string> encodeMessage(const jsonMessage& m) {
  std::string text;
  TextWriter out(text, sizeHint(m));
  out.put("{\"type\":");
  writeString(out, m.Type);
  if (m.Message) {
    out.put(",\"message\":");
    base::Status s = writeRecord(out, *m.Message);
    if (!s) return s.error();
  }
  if (!m.Messages.empty()) {
    out.put(",\"messages\":[");
    for (size_t i = 0; i < m.Messages.size(); ++i) {
      if (i != 0) out.put(',');
      base::Status s = writeRecord(out, m.Messages[i]);
      if (!s) return s.error();
    }
    out.put(']');
  }
  if (m.Count != 0) {
    out.put(",\"count\":");
    out.ensure(24);
    out.give(std::to_chars(out.take(), out.take() + 24, m.Count).ptr);
  }
  if (!m.Error.empty()) {
    out.put(",\"error\":");
    writeString(out, m.Error);
  }
  out.put('}');
  out.finish();
  return text;
}

}  // namespace protocol
