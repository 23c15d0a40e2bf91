// The server's answer to the upgrade request, as arbitrary bytes: where its head ends, the
// reading of the head (net/http, by the answer's rules, whole and from a stream as the
// connection reads it), the upgrade checks against a fixed key (the seeds carry its accept
// value, so the accepted path is reached) and the compression negotiation. Header names match
// in any case, so an answer with every name upper-cased must be judged the same.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/http/read_head.h"
#include "net/http/response_head.h"
#include "net/ws/handshake.h"
#include "net/ws/ws_accept.h"
#include "tests/support/memory_stream.h"

namespace {

// The sample key of RFC 6455, section 1.3; its accept value is
// "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=".
constexpr std::string_view kKey = "dGhlIHNhbXBsZSBub25jZQ==";

void check(bool ok) {
  if (!ok) std::abort();
}

struct Verdict {
  bool upgraded;
  bool compressionOk;
  bool compression;
  bool operator==(const Verdict&) const = default;
};

Verdict judge(const net::http::ResponseHead& r) {
  auto upgraded = net::ws::checkUpgrade(r, kKey);
  check(upgraded || upgraded.error().text == "websocket: bad handshake");
  auto compression = net::ws::negotiateCompression(r);
  check(compression || compression.error().text == "websocket: invalid compression negotiation");
  return {upgraded.ok(), compression.ok(), compression.ok() && *compression};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // What passes the limit on the head is the connection's tests' (1 MiB).
  if (size > net::ws::kAnswerHeadRules.maxSize) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t end = net::http::findHeadEnd(input);
  check(end <= input.size());
  // The reading finds the same end, and never looks past it.
  const auto read = net::http::readResponseHead(input, net::ws::kAnswerHeadRules);
  check(!read.head || read.head->size == end);

  // Read from a stream as the connection reads it: judged once the end has come, with the
  // bytes behind the head given back; without an end, the stream's own end.
  tesk_test::MemoryStream stream{std::string(input)};
  auto streamed =
      net::http::readHead(stream, net::ws::kAnswerHeadRules, net::http::Judge::OnceEnded);
  if (end == 0) {
    check(streamed.streamError && streamed.streamError->kind == base::ErrorKind::Eof);
    return 0;
  }
  check(input[end - 1] == '\n');
  check(streamed.head.has_value() == read.head.has_value());
  if (!streamed.head) {
    check(streamed.fault && !streamed.fault->text().empty());
    return 0;
  }
  check(streamed.behind + stream.unread() == input.substr(end));
  const net::http::ResponseHead& r = *streamed.head;
  check(r.size == end);
  check(r.status >= 0 && r.status <= 999);
  for (const auto& [name, value] : r.headers) {
    check(!name.empty() && name.find(':') == std::string::npos);
    check(value.find('\n') == std::string::npos);
  }

  const Verdict verdict = judge(r);
  if (verdict.upgraded) {
    check(r.status == 101);
    const std::string* accept = net::http::firstHeader(r, "sec-websocket-accept");
    check(accept && *accept == net::ws::websocketAccept(kKey));
  }
  auto drain = net::ws::declaredBodyToDrain(r);
  check(!drain || *drain <= 1024);

  net::http::ResponseHead shouted = r;
  for (auto& [name, value] : shouted.headers) {
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  check(judge(shouted) == verdict);
  check(net::ws::declaredBodyToDrain(shouted) == drain);
  return 0;
}
