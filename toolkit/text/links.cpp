#include "toolkit/text/links.h"

#include <algorithm>

#include "toolkit/text/utf8_decode.h"
#include "toolkit/text/wrap.h"

namespace toolkit {

namespace {

bool asciiPrefixFold(std::string_view s, size_t at, std::string_view lowerPrefix) {
  if (s.size() - at < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i) {
    char c = s[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerPrefix[i]) return false;
  }
  return true;
}

// The length of "http://" or "https://" at text[at], or 0.
size_t schemeLength(std::string_view text, size_t at) {
  if (asciiPrefixFold(text, at, "https://")) return 8;
  if (asciiPrefixFold(text, at, "http://")) return 7;
  return 0;
}

bool endsLink(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || isWrapSpace(c) || c == '<' ||
         c == '>' || c == '"';
}

// The end of the run of characters that don't end links, from `from` (which starts one).
size_t runEnd(std::string_view text, size_t from, size_t lineEnd) {
  size_t end = from;
  while (end < lineEnd) {
    size_t length = 0;
    if (endsLink(decodeUtf8At(text, end, length))) break;
    end += length;
  }
  return end;
}

// The link of the run [begin, end): from the run's first scheme to the run's end, less the
// trailing punctuation and the ')' that close no '('; nothing when no scheme starts a link.
std::optional<TextSpan> linkOfRun(std::string_view text, size_t begin, size_t end) {
  if (end - begin > kMaxLinkBytes) return std::nullopt;
  for (size_t at = begin; at < end; ++at) {
    const size_t scheme = schemeLength(text, at);
    if (scheme == 0 || at + scheme > end) continue;
    int open = 0;
    int close = 0;
    for (size_t i = at; i < end; ++i) {
      open += text[i] == '(';
      close += text[i] == ')';
    }
    size_t linkEnd = end;
    while (linkEnd > at) {
      const char last = text[linkEnd - 1];
      if (std::string_view(".,;:!?'").find(last) != std::string_view::npos) {
        --linkEnd;
      } else if (last == ')' && close > open) {
        --linkEnd;
        --close;
      } else {
        break;
      }
    }
    if (linkEnd <= at + scheme) return std::nullopt;
    return TextSpan{at, linkEnd};
  }
  return std::nullopt;
}

}  // namespace

std::optional<TextSpan> nextLink(std::string_view text, size_t lineBegin, size_t lineEnd,
                                 size_t from) {
  lineEnd = std::min(lineEnd, text.size());
  size_t pos = std::max(from, lineBegin);
  while (pos < lineEnd) {
    size_t length = 0;
    if (endsLink(decodeUtf8At(text, pos, length))) {
      pos += length;
      continue;
    }
    const size_t end = runEnd(text, pos, lineEnd);
    if (auto link = linkOfRun(text, pos, end)) return link;
    pos = end;
  }
  return std::nullopt;
}

std::optional<TextSpan> linkAt(std::string_view text, size_t lineBegin, size_t lineEnd,
                               size_t pos) {
  lineEnd = std::min(lineEnd, text.size());
  if (pos < lineBegin || pos >= lineEnd) return std::nullopt;
  // From the start of the character that holds pos.
  for (int back = 0; back < 3 && pos > lineBegin && isUtf8Continuation(text[pos]); ++back) --pos;
  size_t length = 0;
  if (endsLink(decodeUtf8At(text, pos, length))) return std::nullopt;
  // Back to the start of pos's run, but no further than a link can reach.
  size_t begin = pos;
  while (begin > lineBegin) {
    if (pos - begin > kMaxLinkBytes) return std::nullopt;
    size_t start = begin - 1;
    while (start > lineBegin && begin - start < 4 && isUtf8Continuation(text[start])) --start;
    if (endsLink(decodeUtf8At(text, start, length)) && start + length == begin) break;
    begin = start;
  }
  const size_t end = runEnd(text, pos, std::min(lineEnd, begin + kMaxLinkBytes + 1));
  auto link = linkOfRun(text, begin, end);
  if (link && link->begin <= pos && pos < link->end) return link;
  return std::nullopt;
}

}  // namespace toolkit
