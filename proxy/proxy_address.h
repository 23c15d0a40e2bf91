#pragma once

// Host and address helpers shared by the route choice and the proxy exchanges: IP literals
// (with IPv4-mapped IPv6 addresses folded to IPv4, as a proxy or an exclusion list expects),
// loopback tests, and host:port joining and splitting.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace proxy {

struct IpAddress {
  bool v4 = false;
  // For IPv4 the first four bytes hold the address; for IPv6 all sixteen.
  std::array<uint8_t, 16> bytes{};

  bool operator==(const IpAddress&) const = default;
};

// Reads an IPv4 dotted quad or an IPv6 literal (without brackets). An IPv4-mapped IPv6
// address (::ffff:a.b.c.d) comes back as IPv4.
std::optional<IpAddress> parseIp(std::string_view text);

// True for 127.0.0.0/8 and ::1 (IPv4-mapped loopback is IPv4 after parseIp).
bool isLoopback(const IpAddress& ip);

// Removes one pair of surrounding brackets: "[::1]" -> "::1".
std::string_view stripBrackets(std::string_view host);

// "host:port", with brackets around a host that holds a colon (an IPv6 literal).
std::string joinHostPort(std::string_view host, uint16_t port);

// Reads a decimal port of 0 to 65535; nothing else (no sign, no spaces, no empty text).
std::optional<uint16_t> parsePort(std::string_view text);

// ASCII lower case; other bytes unchanged.
std::string asciiLower(std::string_view text);

}  // namespace proxy
