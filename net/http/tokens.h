#pragma once

// Header values read as tokens, quoted strings and comma-separated token lists (RFC 7230).

#include <string>
#include <string_view>

namespace net::http {

// Splits the leading run of token characters off s (empty when s does not start with one).
std::string_view nextToken(std::string_view& s);

// Splits a leading quoted string off s and appends its text, unescaped, to out; false when s
// does not start with a whole one.
bool nextQuoted(std::string_view& s, std::string& out);

// Splits a leading parameter off s: ";" token ["=" (token / quoted-string)], with optional
// blanks before and after the ";" and around the "=" (the parameters of RFC 7230 section 3.2.6,
// as RFC 6455 section 9.1 writes an extension's). Gives its name and its value: empty when it
// has none, unescaped when quoted. False, with s as it was, when s does not start with a whole
// one.
bool nextParameter(std::string_view& s, std::string_view& name, std::string& value);

// True when value, read as a comma-separated list, has an element equal to token without
// regard to ASCII case; blanks around elements are skipped. Reading stops, without a match
// from there on, at the first element that is followed by anything but optional blanks and
// then a comma or the end ("websocket;q=1" holds nothing).
bool listHasToken(std::string_view value, std::string_view token);

}  // namespace net::http
