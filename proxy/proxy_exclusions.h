#pragma once

// The exclusion list ("NO_PROXY"): the hosts that are reached directly although a proxy is
// set. Entries are separated by commas, compared without regard to case, spaces around them
// ignored: "*" (every host), an address, an address block ("10.0.0.0/8", "fd00::/8"), or a
// domain ("example.com", ".example.com", "*.example.com"); addresses and domains may carry
// a port (":8443", "[::1]:8443"), which must then match as well.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/proxy_address.h"

namespace proxy {

class ProxyExclusions {
 public:
  // Reads the list; entries that cannot be read are skipped.
  static ProxyExclusions parse(std::string_view list);

  // True when the list names host (a name or an address literal, brackets allowed) with port.
  bool excludes(std::string_view host, uint16_t port) const;

 private:
  struct Block {
    IpAddress base;
    int prefixBits = 0;
  };
  struct Address {
    IpAddress ip;
    std::optional<uint16_t> port;
  };
  struct Domain {
    std::string suffix;      // with its leading dot: ".example.com"
    bool matchSelf = false;  // "example.com" also names example.com itself
    std::optional<uint16_t> port;
  };

  bool all_ = false;
  std::vector<Block> blocks_;
  std::vector<Address> addresses_;
  std::vector<Domain> domains_;
};

// The hosts that never go through a proxy: "localhost" and loopback addresses.
bool isLoopbackHost(std::string_view host);

}  // namespace proxy
