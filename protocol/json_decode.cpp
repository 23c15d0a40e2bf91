// Decoding one server message into a new envelope. The envelope and its records are at most
// three levels deep (envelope, "messages", record), so only those levels use the call stack;
// everything else is skipped by the reader, which counts depth without recursing. One grammar
// serves both kinds of envelope: only where a text goes differs, into a string of its own or
// into a view of the payload (or of the envelope's storage when the text had to change).

#include <charconv>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/case_fold.h"
#include "protocol/json_codec.h"
#include "protocol/json_reader.h"
#include "protocol/record_views.h"

namespace protocol {

namespace {

using base::equalFold;
using json::Reader;

// The index of the key among names, or -1: an exact match first, then one that ignores case
// by simple case folding. The names are known when this is compiled, so each exact comparison
// is of a known length, a load or two, and no library call.
template <const auto& names, size_t... I>
int exactKey(std::string_view key, std::index_sequence<I...>) {
  int found = -1;
  (void)((key.size() == names[I].size() &&
          std::memcmp(key.data(), names[I].data(), names[I].size()) == 0 &&
          (found = static_cast<int>(I), true)) ||
         ...);
  return found;
}

template <const auto& names>
int matchKey(std::string_view key) {
  const int exact = exactKey<names>(key, std::make_index_sequence<std::size(names)>{});
  if (exact >= 0) return exact;
  for (size_t i = 0; i < std::size(names); ++i) {
    if (equalFold(key, names[i])) return static_cast<int>(i);
  }
  return -1;
}

constexpr std::string_view kEnvelopeKeys[] = {"type", "message", "messages", "count", "error"};
enum EnvelopeKey { kType, kMessage, kMessages, kCount, kError };

constexpr std::string_view kRecordKeys[] = {"id", "time", "body"};
enum RecordKey { kId, kTime, kBody };

constexpr const char* kNotATime = "\"time\" is not an RFC 3339 time";

// The time of a record view from its raw text, false when that is no time. A text in the
// servers' layout is kept beside it, as the log's text for the time; any other clears it.
bool readViewTime(std::string_view raw, chatMessageView& rec) {
  if (std::optional<TimeValue> t = parseServerLayoutTime(raw)) {
    rec.Time = *t;
    rec.TimeText = raw;
    return true;
  }
  base::Result<TimeValue> t = parseTimeByReadings(raw);
  if (!t) return false;
  rec.Time = *t;
  rec.TimeText = {};
  return true;
}

// A time in the servers' layout read where it stands, its digits at their fixed places, without
// a scan for the string's end first: such a time holds no quotation mark, backslash or control
// byte, so the quotation mark right after it ends the string, whose raw text is then the
// time's text. False, with nothing read, for any other value.
[[gnu::always_inline]] inline bool readLayoutTime(Reader& r, chatMessageView& rec) {
  const std::string_view rest = r.rest();
  if (rest.empty() || rest[0] != '"') return false;
  TimeValue t;
  const size_t n = parseServerLayoutTimePrefix(rest.substr(1), t);
  if (n == 0 || rest.size() < n + 2 || rest[n + 1] != '"') return false;
  rec.Time = t;
  rec.TimeText = rest.substr(1, n);
  r.advance(n + 2);
  return true;
}

// Envelope is jsonMessage or jsonMessageView, which must be empty when run starts.
template <class Envelope>
class Decoder {
  using Record = typename decltype(Envelope::Messages)::value_type;

 public:
  Decoder(std::string_view payload, Envelope& m) : r_(payload), m_(m) {}

  // False on failure, with error() telling why.
  bool run() {
    r_.skipWhitespace();
    bool ok;
    switch (r_.peek()) {
      case '{':
        ok = envelope(m_);
        break;
      case 'n':
        ok = r_.readLiteral("null");
        break;
      default:
        ok = r_.atEnd() ? r_.fail("unexpected end of input")
                        : r_.fail("the message is not a JSON object");
    }
    if (ok) {
      r_.skipWhitespace();
      if (!r_.atEnd()) ok = r_.fail("invalid character after top-level value");
    }
    return ok;
  }

  const base::Error& error() const { return r_.error(); }

 private:
  // Reads the members of an object at the current position, handing each key to onMember,
  // which reads the value.
  template <class OnMember>
  bool object(OnMember onMember) {
    if (!r_.expect('{')) return false;
    r_.skipWhitespace();
    if (r_.consume('}')) return true;
    for (;;) {
      r_.skipWhitespace();
      std::string_view key;
      if (!r_.readStringView(keyScratch_, key)) return false;
      r_.skipWhitespace();
      if (!r_.expect(':')) return false;
      r_.skipWhitespace();
      if (!onMember(key)) return false;
      r_.skipWhitespace();
      if (r_.consume('}')) return true;
      if (!r_.expect(',')) return false;
    }
  }

  bool envelope(Envelope& m) {
    return object([&](std::string_view key) {
      switch (matchKey<kEnvelopeKeys>(key)) {
        case kType:
          return text(m.Type, "type");
        case kMessage:
          return message(m.Message);
        case kMessages:
          return messages(m.Messages);
        case kCount:
          return count(m.Count);
        case kError:
          return text(m.Error, "error");
        default:
          return r_.skipValue(2);
      }
    });
  }

  // depth: the record's own level (2 under "message", 3 inside "messages").
  bool record(Record& rec, int depth) {
    return object([&](std::string_view key) {
      switch (matchKey<kRecordKeys>(key)) {
        case kId:
          return text(rec.Id, "id");
        case kTime:
          return time(rec);
        case kBody:
          return text(rec.Body, "body");
        default:
          return r_.skipValue(depth + 1);
      }
    });
  }

  bool wrongType(std::string_view field) {
    return r_.fail("wrong JSON type for \"" + std::string(field) + "\"");
  }

  // A string, or null, which keeps the field as it was.
  template <class Text>
  bool text(Text& field, std::string_view name) {
    switch (r_.peek()) {
      case '"':
        return readText(field);
      case 'n':
        return r_.readLiteral("null");
      default:
        return wrongType(name);
    }
  }

  bool readText(std::string& field) { return r_.readString(field); }

  bool readText(std::string_view& field) {
    bool inSpare = false;
    if (!r_.readStringView([this]() -> std::string& { return m_.texts.spare(); }, field,
                           &inSpare)) {
      return false;
    }
    if (inSpare) m_.texts.keep();
    return true;
  }

  // A decimal integer in the signed 64-bit range, or null, which keeps it as it was.
  bool count(int64_t& field) {
    const char c = r_.peek();
    if (c == 'n') return r_.readLiteral("null");
    if (c != '-' && (c < '0' || c > '9')) return wrongType("count");
    std::string_view number;
    if (!r_.readNumber(number)) return false;
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) {
      return r_.fail("\"count\" is not a 64-bit integer");
    }
    field = value;
    return true;
  }

  // A string whose raw text reads as a time, or null, which keeps the time as it was.
  bool time(Record& rec) {
    const char c = r_.peek();
    if (c == 'n') return r_.readLiteral("null");
    if (c != '"') return wrongType("time");
    if constexpr (std::is_same_v<Record, chatMessageView>) {
      if (readLayoutTime(r_, rec)) return true;
    }
    std::string_view raw;
    if (!r_.readRawString(raw)) return false;
    if constexpr (std::is_same_v<Record, chatMessageView>) {
      if (!readViewTime(raw, rec)) return r_.fail(kNotATime);
    } else {
      base::Result<TimeValue> t = parseTime(raw);
      if (!t) return r_.fail(kNotATime);
      rec.Time = *t;
    }
    return true;
  }

  // An object, decoded into the record already there or a new one; null removes it.
  bool message(std::optional<Record>& field) {
    const char c = r_.peek();
    if (c == 'n') {
      field.reset();
      return r_.readLiteral("null");
    }
    if (c != '{') return wrongType("message");
    if (!field) field.emplace();
    return record(*field, 2);
  }

  // An array of objects and nulls, decoded element by element into the records already in
  // the list; the list takes the array's length. Null empties the list.
  bool messages(std::vector<Record>& list) {
    const char c = r_.peek();
    if (c == 'n') {
      list.clear();
      return r_.readLiteral("null");
    }
    if (c != '[') return wrongType("messages");
    r_.consume('[');
    r_.skipWhitespace();
    size_t n = 0;
    if (!r_.consume(']')) {
      for (;;) {
        r_.skipWhitespace();
        if (n == list.size()) list.emplace_back();
        const char e = r_.peek();
        if (e == 'n') {
          list[n] = Record{};
          if (!r_.readLiteral("null")) return false;
        } else if (e == '{') {
          if (!record(list[n], 3)) return false;
        } else {
          return wrongType("messages");
        }
        ++n;
        r_.skipWhitespace();
        if (r_.consume(']')) break;
        if (!r_.expect(',')) return false;
      }
    }
    list.resize(n);
    return true;
  }

  Reader r_;
  Envelope& m_;
  std::string keyScratch_;
};

// A message in the layout servers write, {"type":"message","message":{"id":…,"time":…,
// "body":…}} with no whitespace, read without the general grammar: the parts between the
// texts are compared whole and the texts read as the grammar reads them. False says nothing
// about the payload, which then goes the general way (out's texts are given back first): a
// payload of this shape decodes to the same envelope either way, and anything else (other
// keys, another order, a time that does not read, a fault) takes the general way.
class ServerLayout {
 public:
  // Only a payload that starts the servers' way is looked at further, so that any other
  // costs a single comparison.
  static bool read(std::string_view payload, jsonMessageView& out) {
    return payload.starts_with(kHead) && ServerLayout(payload, out).read();
  }

 private:
  static constexpr char kHead[] = R"({"type":"message","message":{"id":)";
  static constexpr std::string_view kMessageType = "message";

  ServerLayout(std::string_view payload, jsonMessageView& out) : r_(payload), out_(out) {}

  bool read() {
    chatMessageView rec;
    const bool laidOut = r_.consumeBytes(kHead) && text(rec.Id) && r_.consumeBytes(R"(,"time":)") &&
                         readLayoutTime(r_, rec) && r_.consumeBytes(R"(,"body":)") &&
                         text(rec.Body) && r_.consumeBytes("}}") && r_.atEnd();
    if (!laidOut) return giveBack();
    out_.Type = kMessageType;
    out_.Message.emplace(rec);
    return true;
  }

  bool giveBack() {
    out_.texts.clear();
    return false;
  }

  bool text(std::string_view& field) {
    bool inSpare = false;
    if (r_.peek() != '"' ||
        !r_.readStringView([this]() -> std::string& { return out_.texts.spare(); }, field,
                           &inSpare)) {
      return false;
    }
    if (inSpare) out_.texts.keep();
    return true;
  }

  Reader r_;
  jsonMessageView& out_;
};

}  // namespace

base::Result<jsonMessage> decodeMessage(std::string_view payload) {
  jsonMessage m;
  Decoder<jsonMessage> d(payload, m);
  if (!d.run()) return d.error();
  return m;
}

base::Status decodeMessage(std::string_view payload, jsonMessageView& out) {
  out.Type = {};
  out.Message.reset();
  out.Messages.clear();
  out.Count = 0;
  out.Error = {};
  out.texts.clear();
  if (ServerLayout::read(payload, out)) return {};
  Decoder<jsonMessageView> d(payload, out);
  if (!d.run()) return d.error();
  return {};
}

}  // namespace protocol
