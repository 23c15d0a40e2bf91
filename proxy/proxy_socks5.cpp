#include "proxy/proxy_socks5.h"

// The messages of the exchange, field by field, with their sizes in bytes:
//
//   greeting (RFC 1928 section 3)           method choice
//   +-----+----------+----------+           +-----+--------+
//   | VER | NMETHODS | METHODS  |           | VER | METHOD |
//   +-----+----------+----------+           +-----+--------+
//   |  1  |    1     | 1 to 255 |           |  1  |   1    |
//   +-----+----------+----------+           +-----+--------+
//    05      1 or 2    00 [02]               05    00, 02 or FF
//
//   user name and password (RFC 1929 section 2)         its answer
//   +-----+------+----------+------+----------+         +-----+--------+
//   | VER | ULEN |  UNAME   | PLEN |  PASSWD  |         | VER | STATUS |
//   +-----+------+----------+------+----------+         +-----+--------+
//   |  1  |  1   | 1 to 255 |  1   | 0 to 255 |         |  1  |   1    |
//   +-----+------+----------+------+----------+         +-----+--------+
//    01                                                        00: accepted
//
//   CONNECT request (RFC 1928 section 4) and reply (section 6)
//   +-----+---------+-----+------+----------+----------+
//   | VER | CMD/REP | RSV | ATYP | DST/BND  | DST/BND  |
//   |     |         |     |      |   ADDR   |   PORT   |
//   +-----+---------+-----+------+----------+----------+
//   |  1  |    1    |  1  |  1   | variable |    2     |
//   +-----+---------+-----+------+----------+----------+
//    05    01 / 00    00
//
//   ADDR by ATYP (section 5): 01 four bytes; 04 sixteen bytes; 03 a length byte, then that
//   many bytes of name. PORT high byte first.

#include <span>

#include "proxy/proxy_address.h"

namespace proxy {
namespace {

constexpr uint8_t kVersion = 0x05;
constexpr uint8_t kMethodNone = 0x00;
constexpr uint8_t kMethodPassword = 0x02;
constexpr uint8_t kMethodNoneAcceptable = 0xff;
constexpr uint8_t kCommandConnect = 0x01;
constexpr uint8_t kAddressIpv4 = 0x01;
constexpr uint8_t kAddressDomain = 0x03;
constexpr uint8_t kAddressIpv6 = 0x04;

// One read may give fewer bytes than asked, so the span shrinks until it is filled. An empty span
// succeeds without reading, as happens for a bound name of length zero.
base::Status readExact(net::Stream& s, std::span<uint8_t> out) {
  while (!out.empty()) {
    auto n = s.readSome(out);
    if (!n) return n.takeError();
    out = out.subspan(*n);
  }
  return {};
}

// Wraps the stream so that every error names the proxy and the failed step. It borrows the stream,
// which must outlive it, but keeps its own copy of the address. Stream errors keep their kind, so
// a caller can still tell a hang-up from other failures.
class Exchange {
 public:
  Exchange(net::Stream& s, const ProxyUrl& url) : s_(s), address_(url.hostPort) {}

  base::Status write(std::span<const uint8_t> bytes, std::string_view step) {
    if (auto st = s_.writeAll(bytes); !st) return failed(step, st.error());
    return {};
  }
  base::Status read(std::span<uint8_t> out, std::string_view step) {
    if (auto st = readExact(s_, out); !st) return failed(step, st.error());
    return {};
  }
  base::Error fail(std::string_view what) const {
    return base::Error("proxy: SOCKS5 proxy at " + address_ + " " + std::string(what));
  }
  const std::string& address() const { return address_; }

 private:
  base::Error failed(std::string_view step, const base::Error& e) const {
    return base::Error(e.kind, "proxy: failed to " + std::string(step) + " SOCKS5 proxy at " +
                                   address_ + ": " + e.text);
  }

  net::Stream& s_;
  std::string address_;
};

}  // namespace

// Each length travels in one byte, hence the limit of 255. An empty password is still offered, an
// empty user is not. The greeting and the handling of the proxy's choice both ask this function,
// so they agree on what was offered.
bool socks5OffersPassword(const ProxyUrl& proxy) {
  return !proxy.user.empty() && proxy.user.size() <= 255 && proxy.password.size() <= 255;
}

std::vector<uint8_t> socks5Greeting(const ProxyUrl& proxy) {
  if (socks5OffersPassword(proxy)) return {kVersion, 2, kMethodNone, kMethodPassword};
  return {kVersion, 1, kMethodNone};
}

// Call only when socks5OffersPassword holds, since the casts below would cut longer lengths. User
// "ab" with password "c" gives 01 02 61 62 01 63.
std::vector<uint8_t> socks5AuthRequest(const ProxyUrl& proxy) {
  // VER ULEN UNAME PLEN PASSWD (RFC 1929), in one allocation.
  std::vector<uint8_t> req;
  req.reserve(3 + proxy.user.size() + proxy.password.size());
  // The password exchange has its own version number, 1, not the 5 of the other messages.
  req.push_back(0x01);
  req.push_back(static_cast<uint8_t>(proxy.user.size()));
  req.insert(req.end(), proxy.user.begin(), proxy.user.end());
  req.push_back(static_cast<uint8_t>(proxy.password.size()));
  req.insert(req.end(), proxy.password.begin(), proxy.password.end());
  return req;
}

base::Result<std::vector<uint8_t>> socks5ConnectRequest(std::string_view host, uint16_t port) {
  std::string_view bare = stripBrackets(host);
  // VER CMD RSV ATYP DST.ADDR DST.PORT, in one allocation: a name is at most 1 + 255 bytes.
  std::vector<uint8_t> req;
  req.reserve(4 + 1 + 255 + 2);
  req.insert(req.end(), {kVersion, kCommandConnect, 0x00});
  // Literals go out as raw address bytes. Anything else is sent as a name, so the proxy resolves
  // it and no lookup happens here.
  if (auto ip = parseIp(bare)) {
    req.push_back(ip->v4 ? kAddressIpv4 : kAddressIpv6);
    req.insert(req.end(), ip->bytes.begin(), ip->bytes.begin() + (ip->v4 ? 4 : 16));
  } else {
    if (bare.size() > 255) {
      return base::Error("proxy: destination host name too long: " + std::string(bare));
    }
    req.push_back(kAddressDomain);
    req.push_back(static_cast<uint8_t>(bare.size()));
    req.insert(req.end(), bare.begin(), bare.end());
  }
  // The port goes high byte first: 443 is 0x01bb and is sent as 01 bb.
  req.push_back(static_cast<uint8_t>(port >> 8));
  req.push_back(static_cast<uint8_t>(port & 0xff));
  return req;
}

std::string_view socks5ReplyReason(uint8_t status) {
  static constexpr std::string_view kReasons[] = {
      "",
      "general failure",
      "connection forbidden",
      "network unreachable",
      "host unreachable",
      "connection refused",
      "TTL expired",
      "command not supported",
      "address type not supported",
  };
  if (status < std::size(kReasons)) return kReasons[status];
  return "unknown error";
}

base::Status socks5Connect(net::Stream& proxy, std::string_view host, uint16_t port,
                           const ProxyUrl& url) {
  // Built before any write, so a host name that is too long fails before the proxy sees a byte.
  auto connectReq = socks5ConnectRequest(host, port);
  if (!connectReq) return connectReq.takeError();
  Exchange x(proxy, url);

  // Greeting: VER NMETHODS METHODS... -> VER METHOD.
  bool offersPassword = socks5OffersPassword(url);
  if (auto st = x.write(socks5Greeting(url), "write greeting to"); !st) return st;
  uint8_t choice[2];
  if (auto st = x.read(choice, "read greeting from"); !st) return st;
  if (choice[0] != kVersion) return x.fail("has unexpected version " + std::to_string(choice[0]));
  if (choice[1] == kMethodNoneAcceptable) return x.fail("requires authentication");
  // A proxy that picks the password method without having been offered it falls to the next branch
  // and is refused there.
  if (choice[1] == kMethodPassword && offersPassword) {
    // RFC 1929: VER ULEN UNAME PLEN PASSWD -> VER STATUS.
    if (auto st = x.write(socks5AuthRequest(url), "write authentication request to"); !st) {
      return st;
    }
    uint8_t status[2];
    if (auto st = x.read(status, "read authentication reply from"); !st) return st;
    if (status[1] != 0x00) return x.fail("rejected username/password");
  } else if (choice[1] != kMethodNone) {
    // Going on would speak a sub-negotiation the proxy does not expect.
    return x.fail("chose authentication method " + std::to_string(choice[1]) +
                  ", which was not offered");
  }

  // CONNECT: VER CMD RSV ATYP DST.ADDR DST.PORT -> VER REP RSV ATYP BND.ADDR BND.PORT.
  if (auto st = x.write(*connectReq, "write connect request to"); !st) return st;
  // Only the fixed part is read first, because its last byte decides how long the address behind
  // it is.
  uint8_t reply[4];
  if (auto st = x.read(reply, "read connect reply from"); !st) return st;
  // A refusal returns at once, leaving the rest of the reply unread.
  if (reply[1] != 0x00) {
    return x.fail("failed to connect: " + std::string(socks5ReplyReason(reply[1])));
  }
  size_t addressSize = 0;
  switch (reply[3]) {
    case kAddressIpv4:
      addressSize = 4;
      break;
    case kAddressIpv6:
      addressSize = 16;
      break;
    case kAddressDomain: {
      uint8_t len[1];
      if (auto st = x.read(len, "read domain length from"); !st) return st;
      addressSize = len[0];
      break;
    }
    default:
      return base::Error("proxy: got unknown address type " + std::to_string(reply[3]) +
                         " from SOCKS5 proxy at " + x.address());
  }
  // Room for the longest case, since a name's length is a single byte.
  uint8_t bound[255];
  // The bound address and port are not used, but they must be consumed: left on the stream, they
  // would be taken for the first bytes from the target.
  if (auto st = x.read({bound, addressSize}, "read address from"); !st) return st;
  uint8_t boundPort[2];
  if (auto st = x.read(boundPort, "read port from"); !st) return st;
  return {};
}

}  // namespace proxy
