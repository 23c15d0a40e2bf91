#pragma once

// The SOCKS version 5 exchange (RFC 1928, user name and password by RFC 1929) that turns a
// connection to the proxy into a stream to the target.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/stream.h"
#include "proxy/proxy_url.h"

namespace proxy {

// True when the URL's user name (1 to 255 bytes) and password (at most 255) can be offered.
bool socks5OffersPassword(const ProxyUrl& proxy);

// 05 01 00, or 05 02 00 02 when a user name and password can be offered.
std::vector<uint8_t> socks5Greeting(const ProxyUrl& proxy);

// 01, name length, name, password length, password.
std::vector<uint8_t> socks5AuthRequest(const ProxyUrl& proxy);

// 05 01 00, the target (03 with length and name, 01 with four bytes, 04 with sixteen), the
// port high byte first. Fails for a host name longer than 255 bytes.
base::Result<std::vector<uint8_t>> socks5ConnectRequest(std::string_view host, uint16_t port);

// The reason for a CONNECT reply status; empty for 00 (success).
std::string_view socks5ReplyReason(uint8_t status);

// Runs greeting, authentication when the proxy asks for it, and CONNECT. Reads exactly the
// bytes of each answer, so whatever follows the reply stays in the stream for the tunnel.
// Failure texts name the proxy by url.hostPort.
base::Status socks5Connect(net::Stream& proxy, std::string_view host, uint16_t port,
                           const ProxyUrl& url);

}  // namespace proxy
