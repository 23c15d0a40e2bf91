#include "net/http/response_head.h"

#include <algorithm>
#include <cstdio>

#include "net/http/ascii.h"
#include "net/http/tokens.h"

namespace net::http {

namespace {

// The whole lines of bytes in order, each without its LF and one CR before that. A reader of
// growing bytes starts from the first line not yet whole, and says how far that line has
// already been searched for its LF, so that a long line arriving in pieces is searched once.
class Lines {
 public:
  explicit Lines(std::string_view bytes, size_t from = 0, size_t searched = 0)
      : bytes_(bytes), pos_(from), searched_(searched) {}

  // The next line, or nullopt when no LF follows.
  std::optional<std::string_view> next() {
    size_t nl = bytes_.find('\n', std::max(pos_, searched_));
    if (nl == std::string_view::npos) return std::nullopt;
    std::string_view line = bytes_.substr(pos_, nl - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = nl + 1;
    return line;
  }
  // The bytes through the LF of the last line given.
  size_t consumed() const { return pos_; }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
  size_t searched_ = 0;
};

// A value in double quotes, for texts about malformed heads: '"' and '\\' get a backslash,
// every byte outside printable ASCII is written as \xNN, the rest as it is.
std::string quote(std::string_view s) {
  std::string out = "\"";
  // Unsigned, so that a byte such as 0xE9 prints as two hex digits rather than as a sign-extended
  // int.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  out.push_back('"');
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/" DIGIT "." DIGIT
bool isVersion(std::string_view v) {
  return v.size() == 8 && v.substr(0, 5) == "HTTP/" && isDigit(v[5]) && v[6] == '.' &&
         isDigit(v[7]);
}

HeadFault faultOf(HeadFault::Kind kind, std::string_view piece) {
  return HeadFault{kind, std::string(piece)};
}

// Reads the status line into head (when given). The code is judged before the version.
std::optional<HeadFault> readStatusLine(std::string_view line, HeadRules::StatusLine rule,
                                        ResponseHead* head) {
  using Kind = HeadFault::Kind;
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return faultOf(Kind::StatusLine, line);
  std::string_view version = line.substr(0, sp);
  std::string_view rest = line.substr(sp + 1);
  // Extra spaces before the code are skipped under either rule, but Strict refuses the line
  // further down, after the code and version have been judged.
  bool moreSpaces = !rest.empty() && rest[0] == ' ';
  while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
  size_t sp2 = rest.find(' ');
  // With no second space, as in "HTTP/1.1 200", sp2 is npos, the code takes all that is left and
  // the reason is empty.
  std::string_view code = rest.substr(0, sp2);
  if (code.size() != 3 || !isDigit(code[0]) || !isDigit(code[1]) || !isDigit(code[2])) {
    return faultOf(Kind::StatusCode, code);
  }
  std::string_view reason = sp2 == std::string_view::npos ? "" : rest.substr(sp2 + 1);
  if (!isVersion(version)) return faultOf(Kind::Version, version);
  if (rule == HeadRules::StatusLine::Strict) {
    bool reasonOk = true;
    for (char c : reason) reasonOk = reasonOk && (!isCtl(c) || c == '\t');
    if (moreSpaces || !reasonOk) return faultOf(Kind::StatusLine, line);
  }
  if (head) {
    head->status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    head->reason = std::string(reason);
  }
  return std::nullopt;
}

// The line must not be empty; callers handle the empty line first.
bool isFolded(std::string_view line) { return isBlank(line[0]); }

std::optional<HeadFault> judgeHeaderLine(std::string_view line, bool afterHeader,
                                         HeadRules::HeaderName rule) {
  using Kind = HeadFault::Kind;
  // A continuation line needs a header before it, which lets build append to the last header
  // without a check.
  if (isFolded(line)) {
    if (!afterHeader) return faultOf(Kind::FoldedFirstLine, line);
    return std::nullopt;
  }
  size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return faultOf(Kind::HeaderLine, line);
  for (char c : line.substr(0, colon)) {
    // A blank before the colon fails under both rules, so "Name : v" is refused. The looser rule
    // still admits bytes above 7F.
    bool ok = rule == HeadRules::HeaderName::Token ? isTokenChar(c) : !isCtl(c) && !isBlank(c);
    if (!ok) return faultOf(Kind::HeaderLine, line);
  }
  return std::nullopt;
}

// The head of bytes whose lines have all been judged sound, through its empty line.
ResponseHead build(std::string_view whole, HeadRules::StatusLine rule) {
  ResponseHead head;
  head.size = whole.size();
  Lines lines(whole);
  (void)readStatusLine(*lines.next(), rule, &head);
  while (auto line = lines.next()) {
    if (line->empty()) break;
    if (isFolded(*line)) {
      // A continuation joins the previous value with one space: "a" followed by "   b" becomes "a
      // b".
      std::string& v = head.headers.back().value;
      v += ' ';
      v += trimBlanks(*line);
      continue;
    }
    size_t colon = line->find(':');
    head.headers.push_back(
        {std::string(line->substr(0, colon)), std::string(trimBlanks(line->substr(colon + 1)))});
  }
  return head;
}

}  // namespace

std::string HeadFault::text() const {
  switch (kind) {
    case Kind::StatusLine:
      return "malformed HTTP response " + quote(piece);
    case Kind::StatusCode:
      return "malformed HTTP status code " + quote(piece);
    case Kind::Version:
      return "malformed HTTP version " + quote(piece);
    case Kind::FoldedFirstLine:
      return "malformed MIME header initial line: " + piece;
    case Kind::HeaderLine:
      return "malformed MIME header line: " + piece;
    case Kind::TooLarge:
      break;
  }
  return "HTTP response head too large";
}

HeadRead readResponseHead(std::string_view bytes, const HeadRules& rules) {
  return HeadJudge(rules).read(bytes);
}

HeadRead HeadJudge::read(std::string_view bytes) {
  const auto tooLarge = [] {
    return HeadRead{std::nullopt, HeadFault{HeadFault::Kind::TooLarge, {}}};
  };
  Lines lines(bytes, lineStart_, searched_);
  searched_ = bytes.size();
  while (auto line = lines.next()) {
    if (rules_.maxSize != 0 && lines.consumed() > rules_.maxSize) return tooLarge();
    std::optional<HeadFault> fault;
    if (statusLine_) {
      fault = readStatusLine(*line, rules_.statusLine, nullptr);
      statusLine_ = false;
    } else if (line->empty()) {
      return {build(bytes.substr(0, lines.consumed()), rules_.statusLine), std::nullopt};
    } else {
      fault = judgeHeaderLine(*line, afterHeader_, rules_.headerName);
      afterHeader_ = true;
    }
    if (fault) return {std::nullopt, std::move(fault)};
    lineStart_ = lines.consumed();
  }
  if (rules_.maxSize != 0 && bytes.size() > rules_.maxSize) return tooLarge();
  return {};
}

size_t findHeadEnd(std::string_view bytes) { return HeadEndScan().find(bytes); }

size_t HeadEndScan::find(std::string_view bytes) {
  if (noHead_) return 0;
  Lines lines(bytes, lineStart_, searched_);
  searched_ = bytes.size();
  while (auto line = lines.next()) {
    const bool first = lineStart_ == 0;
    lineStart_ = lines.consumed();
    if (line->empty()) {
      noHead_ = first;
      return first ? 0 : lineStart_;
    }
  }
  return 0;
}

// The result points into head, so it lasts only while head and its headers stay unchanged. Of
// repeated headers the first counts.
const std::string* firstHeader(const ResponseHead& head, std::string_view name) {
  for (const auto& h : head.headers) {
    if (equalFold(h.name, name)) return &h.value;
  }
  return nullptr;
}

bool headerHasToken(const ResponseHead& head, std::string_view name, std::string_view token) {
  for (const auto& h : head.headers) {
    // Repeated headers of the same name are all searched, so a token in the second one is found as
    // well.
    if (equalFold(h.name, name) && listHasToken(h.value, token)) return true;
  }
  return false;
}

}  // namespace net::http
