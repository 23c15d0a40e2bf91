#pragma once

// The proxy setting read as a URL: scheme, optional user name and password, host and port.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace proxy {

struct ProxyUrl {
  std::string scheme;    // lower case
  std::string hostPort;  // the authority without its user part, as the URL gives it
  std::string host;      // without the brackets of an IPv6 literal
  std::optional<uint16_t> port;
  bool hasUser = false;      // the URL carries a user part ("user@" or "user:pass@")
  bool hasPassword = false;  // that part holds a colon, so a password, possibly empty
  std::string user;          // percent-decoded
  std::string password;      // percent-decoded
};

// Reads text as an absolute URL "scheme://[user[:password]@]host[:port][/...]". Fails
// (nullopt) on a malformed URL; a URL without scheme or authority comes back with an empty
// scheme or host.
std::optional<ProxyUrl> parseUrl(std::string_view text);

// Reads a proxy setting: as a URL, and when that fails or gives no scheme or no host (a bare
// "host:port", say), again with "http://" in front. A setting that already spells out
// "scheme://" is not read again, since the second reading would take the scheme for the host.
// nullopt when the setting cannot be read.
std::optional<ProxyUrl> readProxySetting(std::string_view setting);

}  // namespace proxy
