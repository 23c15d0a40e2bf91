// Opening the connection: the route, TLS, and the WebSocket upgrade over them, all under one
// deadline.

#include "chat/open_connection.h"

#include <string>

#include "chat/conn.h"
#include "chat/connection.h"
#include "chat/user_agent.h"
#include "net/http/read_head.h"
#include "net/http/response_head.h"
#include "net/ws/handshake.h"
#include "proxy/route.h"

namespace chat {

namespace {

// The answer's head is read straight from the transport; bytes behind it go into the read
// buffer, as the start of the message stream, and always fit there.
static_assert(net::http::kHeadReadSize <= net::ReadBuffer::kSize);

// The upgrade's texts for an answer head that did not come whole and sound.
base::Error answerHeadFailure(net::http::HeadFromStream& read) {
  if (read.fault) {
    if (read.fault->kind == net::http::HeadFault::Kind::TooLarge) {
      return base::Error("websocket: response header too large");
    }
    return base::Error(read.fault->text());
  }
  base::Error& e = *read.streamError;
  // A cut inside a TLS record is a truncated answer even before its first byte.
  if (e.kind == base::ErrorKind::UnexpectedEof ||
      (e.kind == base::ErrorKind::Eof && read.received != 0)) {
    return base::Error("unexpected EOF");
  }
  if (e.kind == base::ErrorKind::Eof) return base::Error("EOF");
  return std::move(e);
}

// Reads the answer's head; its lines are judged once the empty line has come.
base::Result<net::http::ResponseHead> readAnswerHead(Conn& conn) {
  auto read =
      net::http::readHead(conn.transport(), net::ws::kAnswerHeadRules, net::http::Judge::OnceEnded);
  if (!read.head) return answerHeadFailure(read);
  conn.readBuffer().prime(
      {reinterpret_cast<const uint8_t*>(read.behind.data()), read.behind.size()});
  return std::move(*read.head);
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
  auto response = readAnswerHead(conn);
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
