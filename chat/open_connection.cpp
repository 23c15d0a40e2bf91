// Opening the connection: the route, TLS, and the WebSocket upgrade over them, all under one
// deadline.

#include "chat/open_connection.h"

#include <string>

#include "chat/conn.h"
#include "chat/connection.h"
#include "chat/user_agent.h"
#include "net/http/response_head.h"
#include "net/ws/handshake.h"
#include "proxy/route.h"

namespace chat {

namespace {

// A server cannot make us hold more than this much response head: counted on what has
// arrived, so a head that ends in the read that passes the bound still counts.
constexpr size_t kMaxHeadSize = 1 << 20;

// Reads the answer's head through the read buffer; its lines are judged once the empty line
// has come. Bytes behind it stay buffered as the start of the message stream.
base::Result<net::http::ResponseHead> readAnswerHead(net::ReadBuffer& buf) {
  std::string acc;
  net::http::HeadEndScan scan;
  for (;;) {
    if (buf.size() == 0) {
      if (auto st = buf.readMore(); !st) {
        const auto& e = st.error();
        // A cut inside a TLS record is a truncated answer even before its first byte.
        if (e.kind == base::ErrorKind::UnexpectedEof ||
            (e.kind == base::ErrorKind::Eof && !acc.empty())) {
          return base::Error("unexpected EOF");
        }
        if (e.kind == base::ErrorKind::Eof) return base::Error("EOF");
        return e;
      }
    }
    auto data = buf.data();
    acc.append(reinterpret_cast<const char*>(data.data()), data.size());
    buf.consume(data.size());
    // The end may straddle the bytes held before and those just read.
    size_t end = scan.find(acc);
    if (end != 0) {
      std::string_view rest = std::string_view(acc).substr(end);
      buf.prime({reinterpret_cast<const uint8_t*>(rest.data()), rest.size()});
      acc.resize(end);
      return net::ws::parseAnswerHead(acc);
    }
    if (acc.size() > kMaxHeadSize) return base::Error("websocket: response header too large");
  }
}

// Reads and drops up to 1024 bytes of a refused answer's body.
void drainBody(net::ReadBuffer& buf, const net::http::ResponseHead& r) {
  constexpr size_t kLimit = 1024;
  std::optional<size_t> declared = net::ws::declaredBodyToDrain(r);
  size_t want = declared.value_or(std::min(buf.size(), kLimit));
  size_t dropped = 0;
  uint8_t sink[kLimit];
  while (dropped < want) {
    auto n = buf.read({sink, want - dropped});
    if (!n || *n == 0) break;
    dropped += *n;
  }
}

base::Status upgrade(Conn& conn, const Endpoint& ep) {
  auto key = net::ws::randomKey();
  if (!key) return key.error();
  const std::string request =
      net::ws::buildUpgradeRequest(ep.host, ep.port, ep.path, *key, kUserAgent);
  if (auto st = conn.transport().writeAll(
          {reinterpret_cast<const uint8_t*>(request.data()), request.size()});
      !st) {
    return st;
  }
  auto response = readAnswerHead(conn.readBuffer());
  if (!response) return response.error();
  if (auto st = net::ws::checkUpgrade(*response, *key); !st) {
    drainBody(conn.readBuffer(), *response);
    return st;
  }
  auto compression = net::ws::negotiateCompression(*response);
  if (!compression) return compression.error();
  conn.setCompression(*compression);
  return {};
}

}  // namespace

base::Result<std::unique_ptr<Conn>> openConnection(const Endpoint& endpoint,
                                                   net::Deadline deadline) {
  auto tunnel = proxy::openRoute(endpoint.host, endpoint.port, deadline, kUserAgent);
  if (!tunnel) return tunnel.takeError();
  tunnel->socket->setDeadline(deadline);
  auto tls = net::TlsStream::connect(std::move(tunnel->socket), endpoint.host, tunnel->leftover);
  if (!tls) return tls.takeError();
  auto conn = std::make_unique<Conn>(std::move(*tls));
  if (auto st = upgrade(*conn, endpoint); !st) return st.error();
  // From here on nothing on the connection has a time limit.
  conn->transport().socket().setDeadline({});
  return conn;
}

void closeConnection(Conn& conn) { conn.close(); }

}  // namespace chat
