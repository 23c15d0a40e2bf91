// Writing an envelope as the exact JSON text the server expects: members in field order,
// empty optional members left out, no whitespace, and strings escaped so that the text is
// valid UTF-8 and safe to embed in HTML.

#include <charconv>
#include <string>

#include "base/utf8.h"
#include "chat/json_codec.h"
#include "chat/json_scan.h"

namespace chat {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned char c) {
  const char e[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(e, 6);
}

void appendString(std::string& out, std::string_view s) {
  out.push_back('"');
  auto* p = reinterpret_cast<const unsigned char*>(s.data());
  auto* end = p + s.size();
  auto* run = p;
  auto flush = [&] { out.append(reinterpret_cast<const char*>(run), p - run); };
  while (p < end) {
    p = json::skipPlainOutputBytes(p, end);
    if (p == end) break;
    const unsigned char c = *p;
    if (c >= 0x80) {
      const size_t len = base::utf8SequenceLengthAt(p, end);
      if (len == 0) {
        flush();
        out.append("\\ufffd");
        run = ++p;
      } else if (len == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
        // U+2028 and U+2029 end lines in JavaScript.
        flush();
        out.append(p[2] == 0xA8 ? "\\u2028" : "\\u2029");
        run = p += 3;
      } else {
        p += len;
      }
      continue;
    }
    flush();
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:  // the other control bytes, "<", ">" and "&"
        appendUnicodeEscape(out, c);
    }
    run = ++p;
  }
  flush();
  out.push_back('"');
}

base::Status appendRecord(std::string& out, const chatMessage& m) {
  out.push_back('{');
  if (!m.Id.empty()) {
    out.append("\"id\":");
    appendString(out, m.Id);
    out.push_back(',');
  }
  out.append("\"time\":\"");
  base::Status s = appendTime(out, m.Time);
  if (!s) return s;
  out.append("\",\"body\":");
  appendString(out, m.Body);
  out.push_back('}');
  return {};
}

// Enough room for the text with few escapes, so that the common request needs one
// allocation.
size_t sizeHint(const jsonMessage& m) {
  auto record = [](const chatMessage& r) { return 64 + r.Id.size() + r.Body.size(); };
  size_t n = 64 + m.Type.size() + m.Error.size();
  if (m.Message) n += record(*m.Message);
  for (const chatMessage& r : m.Messages) n += record(r);
  return n + n / 16;
}

}  // namespace

base::Result<std::string> encodeMessage(const jsonMessage& m) {
  std::string out;
  out.reserve(sizeHint(m));
  out.append("{\"type\":");
  appendString(out, m.Type);
  if (m.Message) {
    out.append(",\"message\":");
    base::Status s = appendRecord(out, *m.Message);
    if (!s) return s.error();
  }
  if (!m.Messages.empty()) {
    out.append(",\"messages\":[");
    for (size_t i = 0; i < m.Messages.size(); ++i) {
      if (i != 0) out.push_back(',');
      base::Status s = appendRecord(out, m.Messages[i]);
      if (!s) return s.error();
    }
    out.push_back(']');
  }
  if (m.Count != 0) {
    out.append(",\"count\":");
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, m.Count);
    out.append(buf, end);
  }
  if (!m.Error.empty()) {
    out.append(",\"error\":");
    appendString(out, m.Error);
  }
  out.push_back('}');
  return out;
}

}  // namespace chat
