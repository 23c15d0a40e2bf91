#pragma once

// ASCII rules of HTTP text: case without locale, the blanks around values, the bytes of a
// token and the control bytes. Other bytes pass through unchanged.

#include <string_view>

namespace net::http {

constexpr char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal without regard to ASCII case.
constexpr bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Bytes 00 to 1F and 7F.
constexpr bool isCtl(char c) {
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

// RFC 7230 tchar: letters, digits and !#$%&'*+-.^_`|~.
constexpr bool isTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Without the spaces and tabs at its start.
constexpr std::string_view skipBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  return s;
}

// Without the spaces and tabs at either end.
constexpr std::string_view trimBlanks(std::string_view s) {
  s = skipBlanks(s);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace net::http
