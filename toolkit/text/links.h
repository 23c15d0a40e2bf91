#pragma once

// Where the http and https links of a line are. A link starts at "http://" or "https://" (in
// any ASCII case) and ends before the first white space, control character, '<', '>', '"' or
// the line's end; trailing ".,;:!?'" and a ')' that closes no '(' of the link are left out, so
// that a link at the end of a sentence or in parentheses stops where the reader expects. A
// scheme with nothing after it is no link. A link is the rest of its run of characters (those
// that don't end links) from the run's first scheme, and a run longer than kMaxLinkBytes holds
// none: finding the link under the pointer then costs at most that much of the line, however
// long the line is.

#include <cstddef>
#include <optional>
#include <string_view>

#include "toolkit/text/find.h"

namespace toolkit {

inline constexpr size_t kMaxLinkBytes = 64 * 1024;

// The first link that starts at or after `from` within the line [lineBegin, lineEnd) of text,
// or nothing.
std::optional<TextSpan> nextLink(std::string_view text, size_t lineBegin, size_t lineEnd,
                                 size_t from);

// The link that holds text[pos], within its line [lineBegin, lineEnd), or nothing.
std::optional<TextSpan> linkAt(std::string_view text, size_t lineBegin, size_t lineEnd, size_t pos);

}  // namespace toolkit
