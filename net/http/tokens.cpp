/*
 * Cuts tokens, quoted strings and parameters off the front of a string_view by advancing it, with
 * the parameter and list readers built on the token reader.
 */
#include "net/http/tokens.h"

#include "net/http/ascii.h"

namespace net::http {

std::string_view nextToken(std::string_view& s) {
  size_t i = 0;
  while (i < s.size() && isTokenChar(s[i])) ++i;
  std::string_view t = s.substr(0, i);
  s.remove_prefix(i);
  return t;
}

bool nextQuoted(std::string_view& s, std::string& out) {
  if (s.empty() || s[0] != '"') return false;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (s[i] == '\\') {
      // Keeps the byte after a backslash whatever it is, so "a\"b" gives a"b; a backslash as the
      // last byte fails.
      if (++i == s.size()) return false;
    }
    out.push_back(s[i]);
  }
  return false;
}

bool nextParameter(std::string_view& s, std::string_view& name, std::string& value) {
  // Works on a copy and a local value, so a failure part way leaves s, name and value untouched.
  std::string_view rest = skipBlanks(s);
  if (rest.empty() || rest[0] != ';') return false;
  rest = skipBlanks(rest.substr(1));
  std::string_view n = nextToken(rest);
  if (n.empty()) return false;
  std::string v;
  rest = skipBlanks(rest);
  if (!rest.empty() && rest[0] == '=') {
    rest = skipBlanks(rest.substr(1));
    if (!rest.empty() && rest[0] == '"') {
      if (!nextQuoted(rest, v)) return false;
    } else {
      std::string_view t = nextToken(rest);
      if (t.empty()) return false;
      v = t;
    }
  }
  s = rest;
  name = n;
  value = std::move(v);
  return true;
}

bool listHasToken(std::string_view value, std::string_view token) {
  std::string_view s = value;
  for (;;) {
    s = skipBlanks(s);
    std::string_view t = nextToken(s);
    s = skipBlanks(s);
    if (!s.empty() && s[0] != ',') return false;
    // An empty element is passed over: in ",,x" the first two rounds find no token and go on to x.
    if (!t.empty() && equalFold(t, token)) return true;
    if (s.empty()) return false;
    s.remove_prefix(1);
  }
}

}  // namespace net::http
