/*
 * Decides from a comma-separated list whether a host is reached directly. Parsing sorts each
 * readable entry into address blocks, single addresses or domain suffixes, or sets a flag that
 * matches every host; excludes then tests a host against these. Entries and hosts are both
 * lowercased and read by the same parseIp, which is why plain comparisons suffice. An address that
 * matches no block or single address is still tried against the domains.
 */
#include "proxy/proxy_exclusions.h"

namespace proxy {
namespace {

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool inBlock(const IpAddress& ip, const IpAddress& base, int bits) {
  if (ip.v4 != base.v4) return false;
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
    if ((ip.bytes[i] & mask) != (base.bytes[i] & mask)) return false;
  }
  return true;
}

// Splits "host:port" or "[v6]:port". Without a port (or for a bare IPv6 literal, whose
// colons are no port separator) the entry stays whole and port stays empty. Returns false
// when the entry is malformed or its port is no port number.
bool splitEntry(std::string_view entry, std::string_view& host, std::optional<uint16_t>& port) {
  host = entry;
  port.reset();
  if (!entry.empty() && entry.front() == '[') {
    size_t close = entry.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = entry.substr(close + 1);
    // For "[::1]:8443" close is 4, which gives the host "::1" and leaves ":8443" as the rest.
    host = entry.substr(1, close - 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    port = parsePort(rest.substr(1));
    return port.has_value();
  }
  size_t colon = entry.find(':');
  if (colon == std::string_view::npos || entry.find(':', colon + 1) != std::string_view::npos) {
    return true;  // no port, or an IPv6 literal without brackets
  }
  host = entry.substr(0, colon);
  port = parsePort(entry.substr(colon + 1));
  return port.has_value();
}

}  // namespace

ProxyExclusions ProxyExclusions::parse(std::string_view list) {
  ProxyExclusions out;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string entry = asciiLower(trimSpaces(list.substr(0, comma)));
    // Without a comma this empties the list and so ends the loop.
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") {
      out.all_ = true;
      continue;
    }

    std::string_view text = entry;
    if (size_t slash = text.find('/'); slash != std::string_view::npos) {
      std::string_view baseText = text.substr(0, slash);
      auto base = parseIp(baseText);
      // parsePort serves here as a strict decimal reader; the family's limit of 32 or 128 is
      // applied below.
      auto bits = parsePort(text.substr(slash + 1));
      // An IPv4-mapped IPv6 block ("::ffff:10.0.0.0/104") has no IPv4 prefix length; skip it.
      bool mappedBlock = base && base->v4 && baseText.find(':') != std::string_view::npos;
      if (base && bits && !mappedBlock && *bits <= (base->v4 ? 32 : 128)) {
        out.blocks_.push_back({*base, *bits});
      }
      continue;
    }

    std::string_view host;
    std::optional<uint16_t> port;
    if (!splitEntry(text, host, port) || host.empty()) continue;
    if (auto ip = parseIp(host)) {
      out.addresses_.push_back({*ip, port});
      continue;
    }
    Domain d;
    d.port = port;
    // Only the star goes, so "*.example.com" becomes ".example.com" and does not name example.com
    // itself.
    if (host.substr(0, 2) == "*.") host.remove_prefix(1);
    if (host.front() == '.') {
      if (host.size() == 1) continue;
      d.suffix = std::string(host);
    } else {
      d.matchSelf = true;
      d.suffix.assign(".").append(host);
    }
    out.domains_.push_back(std::move(d));
  }
  return out;
}

bool ProxyExclusions::excludes(std::string_view hostIn, uint16_t port) const {
  if (all_) return true;
  std::string host = asciiLower(stripBrackets(hostIn));
  if (auto ip = parseIp(host)) {
    for (const auto& b : blocks_) {
      if (inBlock(*ip, b.base, b.prefixBits)) return true;
    }
    for (const auto& a : addresses_) {
      if (a.ip == *ip && (!a.port || *a.port == port)) return true;
    }
  }
  for (const auto& d : domains_) {
    // The suffix's leading dot keeps "badexample.com" from matching "example.com"; the bare name
    // is compared without that dot.
    bool named = host.ends_with(d.suffix) ||
                 (d.matchSelf && std::string_view(host) == std::string_view(d.suffix).substr(1));
    if (named && (!d.port || *d.port == port)) return true;
  }
  return false;
}

// No name is resolved here: a name other than "localhost" is not loopback, even if it leads to
// 127.0.0.1.
bool isLoopbackHost(std::string_view host) {
  std::string_view bare = stripBrackets(host);
  if (asciiLower(bare) == "localhost") return true;
  auto ip = parseIp(bare);
  return ip && isLoopback(*ip);
}

}  // namespace proxy
