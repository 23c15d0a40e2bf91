#pragma once

// The head of an HTTP/1.x response (the status line, the header lines and the empty line that
// ends them), read from the bytes received so far. Lines end in LF, optionally preceded by
// CR. The two heads the client reads, the WebSocket server's answer and an HTTP proxy's
// answer to CONNECT, share this reading and differ only in the rules they pass.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net::http {

// A header field (RFC 7230 section 3.2; folded lines, section 3.2.4).
struct Header {
  std::string name;   // as sent
  std::string value;  // without the blanks around it; folded lines joined by one space
};

// The status line (RFC 7230 section 3.1.2) and the header fields of a response.
struct ResponseHead {
  int status = 0;               // 000 to 999
  std::string reason;           // the reason phrase as sent; empty when there is none
  std::vector<Header> headers;  // in order of arrival; a name may repeat
  size_t size = 0;              // bytes up to and including the empty line
};

// How far a head may stray from RFC 7230's grammar (sections 3.1.2 and 3.2).
struct HeadRules {
  // Loose: "HTTP/d.d", one or more spaces, three digits, then the end or a space and a reason
  // of any bytes. Strict: exactly one space before the digits, and no control byte but tab
  // in the reason.
  enum class StatusLine { Loose, Strict };
  // Token: names of RFC 7230 token characters only. NoControlOrBlank: any bytes but control
  // bytes, spaces and tabs.
  enum class HeaderName { Token, NoControlOrBlank };

  StatusLine statusLine = StatusLine::Loose;
  HeaderName headerName = HeaderName::Token;
  // The most bytes the head may take, its empty line included; 0 for no limit. Lines are
  // judged in order, so a faulty line that ends within the limit is reported as such. (Read
  // from a stream with its lines judged once the head has ended, the limit bounds only the
  // bytes that arrive before its empty line: http::Judge::OnceEnded in read_head.h.)
  size_t maxSize = 0;
};

struct HeadFault {
  enum class Kind {
    StatusLine,       // no space in the line, or a strict layout not kept
    StatusCode,       // the code is not three digits
    Version,          // the version is not "HTTP/d.d"
    FoldedFirstLine,  // a continuation line (one that starts with a blank) before any header
    HeaderLine,       // no colon, an empty name, or a byte the name may not hold
    TooLarge,         // the head has not ended within the limit
  };
  Kind kind;
  std::string piece;  // the line, code or version at fault; empty for TooLarge

  // This layer's own wording: "malformed HTTP response \"...\"", "malformed HTTP status code
  // \"...\"", "malformed HTTP version \"...\"", "malformed MIME header initial line: ...",
  // "malformed MIME header line: ...", "HTTP response head too large".
  std::string text() const;
};

// What the bytes received so far make: the head once its empty line has arrived, a fault as
// soon as a line that arrived whole breaks the rules or the limit is passed, or neither while
// the head is still coming. Bytes behind the empty line are not looked at.
struct HeadRead {
  std::optional<ResponseHead> head;
  std::optional<HeadFault> fault;
};
HeadRead readResponseHead(std::string_view bytes, const HeadRules& rules);

// readResponseHead over bytes that grow between calls (each call given the same bytes as the
// last, with more behind them): a call judges only the lines that have become whole since the
// last, so a head that arrives a byte at a time costs its length to judge, not its length
// squared. Once it has given a head or a fault, it is done.
class HeadJudge {
 public:
  explicit HeadJudge(const HeadRules& rules) : rules_(rules) {}
  HeadRead read(std::string_view bytes);

 private:
  HeadRules rules_;
  size_t lineStart_ = 0;      // where the first line not yet judged begins
  size_t searched_ = 0;       // how far that line has been searched for its LF
  bool statusLine_ = true;    // that line is the status line
  bool afterHeader_ = false;  // a header line has been judged
};

// Where the head ends in bytes: the offset just past its empty line, or 0 while that has not
// arrived. Bytes that open with an empty line hold no head, and never come to an end. It
// finds the same end as readResponseHead, without judging the lines.
size_t findHeadEnd(std::string_view bytes);

// findHeadEnd over bytes that grow between calls (each call given the same bytes as the last,
// with more behind them): a call reads on from where the last stopped, so a head that arrives
// a byte at a time costs its length to scan, not its length squared, however long its lines.
class HeadEndScan {
 public:
  size_t find(std::string_view bytes);

 private:
  size_t lineStart_ = 0;  // where the first line not yet whole begins
  size_t searched_ = 0;   // how far that line has been searched for its LF
  bool noHead_ = false;   // the bytes opened with an empty line
};

// The value of the first header called name (any ASCII case), or nullptr.
const std::string* firstHeader(const ResponseHead& head, std::string_view name);

// True when one of the lines of header name (any ASCII case) holds token by listHasToken
// (net/http/tokens.h): each line is read afresh.
bool headerHasToken(const ResponseHead& head, std::string_view name, std::string_view token);

}  // namespace net::http
