/*
 * Bytes pile up in buf_ and are cut into frames from pos_ on; data frames are unmasked and joined
 * in message_ until one carries the final bit, while control frames become events at once. The
 * caller feeds bytes, then calls next() until it returns nothing. A fault or a close frame sets
 * done_, after which input is ignored.
 */
#include "tools/chat_server/client_frames.h"

#include <cstring>

#include "base/utf8.h"
#include "net/ws/ws_close.h"
#include "net/ws/ws_frame.h"

namespace chat_server {
namespace {

constexpr int kProtocolError = 1002;
constexpr int kInvalidPayload = 1007;
constexpr int kTooBig = 1009;

// Codes an endpoint may send (RFC 6455 section 7.4): the reserved 1004-1006 and 1015 never
// appear on the wire; 1012-1014 are the server's own.
bool isSendableClientCode(int code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) ||
         (code >= 3000 && code <= 4999);
}

}  // namespace

void ClientFrameReader::feed(std::span<const uint8_t> bytes) {
  if (done_) return;
  // A fully read buffer is emptied without moving bytes. Otherwise the read part is cut off only
  // beyond 64 KiB, so that small frames do not each cause the remainder to be shifted.
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > 65536) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  buf_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::optional<ClientEvent> ClientFrameReader::fail(int code, std::string reason) {
  done_ = true;
  buf_.clear();
  pos_ = 0;
  message_.clear();
  return ClientEvent{ClientEvent::Fault, {}, code, std::move(reason)};
}

std::optional<ClientEvent> ClientFrameReader::next() {
  while (!done_) {
    const size_t avail = buf_.size() - pos_;
    if (avail < 2) return std::nullopt;
    const auto* p = reinterpret_cast<const uint8_t*>(buf_.data()) + pos_;
    const auto start = net::ws::parseFrameStart(p[0], p[1]);

    // Header faults show in the first two bytes, so a bad frame is refused before its
    // payload is waited for.
    if (start.rsv1 || start.rsv2 || start.rsv3)
      return fail(kProtocolError, "reserved bits set without an extension");
    const uint8_t op = start.opcode;
    const bool control = net::ws::isControl(op);
    if (op > net::ws::kBinary && op != net::ws::kClose && op != net::ws::kPing &&
        op != net::ws::kPong)
      return fail(kProtocolError, "bad opcode " + std::to_string(op));
    // A 7-bit length of 126 or 127 announces a longer length field, which control frames may not
    // use.
    if (control && start.length7 > 125) return fail(kProtocolError, "control frame too long");
    if (control && !start.fin) return fail(kProtocolError, "fragmented control frame");
    if (op == net::ws::kContinuation && messageKind_ == 0)
      return fail(kProtocolError, "continuation without a message");
    if ((op == net::ws::kText || op == net::ws::kBinary) && messageKind_ != 0)
      return fail(kProtocolError, "new message before the last one ended");
    if (!start.masked) return fail(kProtocolError, "frame not masked");

    // The extra size covers the extended length and the 4-byte mask key: a masked frame of 300
    // bytes has 2 + 2 + 4 = 8 header bytes. The subtraction of 4 below relies on unmasked frames
    // having been refused already.
    const size_t headerSize = 2 + net::ws::extraHeaderSize(start);
    if (avail < headerSize) return std::nullopt;
    const uint64_t length = net::ws::payloadLength(start, {p + 2, headerSize - 2 - 4});
    if (length >> 63) return fail(kProtocolError, "bad frame length");
    // Judged from the header alone, so an oversized message is refused before its payload is
    // buffered. The limit applies to the joined fragments, not just to this frame.
    if (!control && (length > maxMessage_ || message_.size() + length > maxMessage_))
      return fail(kTooBig, "message too big");
    if (avail - headerSize < length) return std::nullopt;

    net::ws::MaskKey key;
    std::memcpy(key.data(), p + headerSize - 4, 4);
    std::string payload(reinterpret_cast<const char*>(p + headerSize), length);
    net::ws::applyMask({reinterpret_cast<uint8_t*>(payload.data()), payload.size()}, key);
    pos_ += headerSize + length;

    // Control frames leave message_ and messageKind_ alone, so a ping may arrive between two
    // fragments without disturbing the message.
    if (control) {
      if (op == net::ws::kPing) return ClientEvent{ClientEvent::Ping, std::move(payload), 0, {}};
      if (op == net::ws::kPong) return ClientEvent{ClientEvent::Pong, std::move(payload), 0, {}};
      if (payload.size() == 1) return fail(kProtocolError, "close frame of one byte");
      auto cf = net::ws::parseClosePayload(
          {reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
      // An empty close payload is legal and yields 1005, a code that may not be sent, so the code
      // is checked only when the client really wrote one.
      if (payload.size() >= 2 && !isSendableClientCode(cf.code))
        return fail(kProtocolError, "bad close code " + std::to_string(cf.code));
      if (!cf.fault.empty()) return fail(kProtocolError, cf.fault);
      done_ = true;
      return ClientEvent{ClientEvent::Close, {}, cf.code, std::string(cf.reason)};
    }

    // Only the first fragment names the kind; continuations keep it, and a nonzero value is what
    // makes them legal.
    if (op != net::ws::kContinuation) messageKind_ = op;
    message_ += payload;
    if (!start.fin) continue;
    ClientEvent ev;
    ev.kind = messageKind_ == net::ws::kText ? ClientEvent::Text : ClientEvent::Binary;
    ev.payload = std::move(message_);
    message_.clear();
    messageKind_ = 0;
    // Checked on the joined message, because a character may be split between two fragments.
    if (ev.kind == ClientEvent::Text && !base::isValidUtf8(ev.payload))
      return fail(kInvalidPayload, "text message is not valid UTF-8");
    return ev;
  }
  return std::nullopt;
}

}  // namespace chat_server
