// The script's frame builders and the permessage-deflate helpers of the scripted server.

#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "tests/support/scripted_server.h"

namespace testsupport {

// Works on a copy of the default answer, so status 101 and the upgrade headers stay in place and
// the extension header follows them.
HandshakeAnswer HandshakeAnswer::deflate() {
  HandshakeAnswer a;
  a.headers.emplace_back("Sec-WebSocket-Extensions",
                         "permessage-deflate; server_no_context_takeover; "
                         "client_no_context_takeover");
  return a;
}

HandshakeAnswer HandshakeAnswer::failing(int status, std::string reason, std::string body) {
  HandshakeAnswer a;
  a.status = status;
  a.reason = std::move(reason);
  // The assignment drops the default upgrade headers instead of adding to them. Content-Length has
  // to be computed here, because the next line moves body away.
  a.headers = {{"Content-Type", "text/html"}, {"Content-Length", std::to_string(body.size())}};
  a.behind = std::move(body);
  return a;
}

// Builds the header from the shape and then appends the payload, so a default shape with payload
// "hi" gives 81 02 68 69. Nothing checks the fields against each other, which is what lets a test
// describe a broken frame.
std::string frameBytes(const FrameShape& f) {
  std::string out;
  // FIN and the reserved bits fill the high half and the opcode the low half: fin, rsv1 and opcode
  // 1 give 0xC1. An opcode above 15 loses its upper bits, so it cannot disturb the flags.
  out.push_back(static_cast<char>((f.fin ? 0x80 : 0) | (f.rsv1 ? 0x40 : 0) | (f.rsv2 ? 0x20 : 0) |
                                  (f.rsv3 ? 0x10 : 0) | (f.opcode & 0x0F)));
  // A declared length changes the header alone; the whole payload still goes out below.
  const uint64_t len = f.declaredLength.value_or(f.payload.size());
  // A forced value wins. Otherwise 125 stays in the seven bits, 126 to 65535 select the two-byte
  // form, and 65536 selects the eight-byte form.
  uint8_t len7 = f.length7       ? *f.length7
                 : len <= 125    ? static_cast<uint8_t>(len)
                 : len <= 0xFFFF ? 126
                                 : 127;
  out.push_back(static_cast<char>((f.mask ? 0x80 : 0) | (len7 & 0x7F)));
  if (len7 == 126) {
    // Network byte order, high byte first: 300 is written as 01 2C. If 126 is forced on a length
    // above 65535, only its low 16 bits are sent.
    for (int i = 1; i >= 0; --i) out.push_back(static_cast<char>(len >> (8 * i)));
  } else if (len7 == 127) {
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>(len >> (8 * i)));
  }
  std::string payload = f.payload;
  if (f.mask) {
    out.append(reinterpret_cast<const char*>(f.mask->data()), 4);
    // The key index starts at 0 in every frame, as WebSocket masking requires, and the key itself
    // precedes the payload unmasked.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= static_cast<char>((*f.mask)[i % 4]);
  }
  out += payload;
  return out;
}

// A new stream is set up for each call, so a message does not refer back to earlier ones, which
// fits the no-context-takeover answer.
std::string deflateMessage(const std::string& data, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // There is a single deflate call below, so the buffer must take the whole output at once, with
  // some room for the flush marker.
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // A sync flush ends the output on a byte boundary with an empty stored block, whose last four
  // bytes are the 00 00 FF FF removed below.
  deflate(&z, Z_SYNC_FLUSH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  if (out.size() >= 4 && out.compare(out.size() - 4, 4, std::string("\0\0\xff\xff", 4)) == 0) {
    out.resize(out.size() - 4);
  }
  return out;
}

std::optional<std::string> inflateMessage(const std::string& data) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  // The first four bytes put back what the sender cut off. The other five are an empty final
  // block, without which inflate would not report the end of the stream. The explicit size 9 is
  // needed because the literal contains zero bytes.
  std::string in = data + std::string("\0\0\xff\xff\x01\x00\x00\xff\xff", 9);
  z.next_in = reinterpret_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  // Cut or damaged data leaves the loop with another code, and the partial output is dropped.
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// The kind is left at its default, Send, so the bytes go out exactly as given.
Step raw(std::string bytes) {
  Step s;
  s.bytes = std::move(bytes);
  return s;
}

Step frame(const FrameShape& f) { return raw(frameBytes(f)); }

Step text(std::string payload) { return frame({.opcode = 1, .payload = std::move(payload)}); }

Step binary(std::string payload) { return frame({.opcode = 2, .payload = std::move(payload)}); }

Step compressedText(const std::string& payload) {
  return frame({.rsv1 = true, .opcode = 1, .payload = deflateMessage(payload)});
}

// Parts "a", "b" and "c" with opcode 1 become 01 01 61, 00 01 62 and 80 01 63, all in one Send
// step. A single part gives an ordinary unfragmented frame, and an empty list gives a step without
// bytes.
Step fragmented(uint8_t opcode, const std::vector<std::string>& parts) {
  std::string bytes;
  for (size_t i = 0; i < parts.size(); ++i) {
    bytes += frameBytes({.fin = i + 1 == parts.size(),
                         .opcode = static_cast<uint8_t>(i == 0 ? opcode : 0),
                         .payload = parts[i]});
  }
  return raw(std::move(bytes));
}

Step ping(std::string payload) { return frame({.opcode = 9, .payload = std::move(payload)}); }

Step pong(std::string payload) { return frame({.opcode = 10, .payload = std::move(payload)}); }

Step closeFrame(uint16_t code, const std::string& reason) {
  std::string p;
  // The status code goes first, high byte first, so 1000 becomes 03 E8.
  p.push_back(static_cast<char>(code >> 8));
  p.push_back(static_cast<char>(code & 0xFF));
  return closePayload(p + reason);
}

Step closePayload(std::string payload) {
  return frame({.opcode = 8, .payload = std::move(payload)});
}

// The callback is only stored here and is called while the script plays, so whatever it captures
// by reference must live until then.
Step generate(size_t count, std::function<std::string(size_t)> chunk) {
  Step s;
  s.kind = Step::Kind::Generate;
  s.count = count;
  s.generate = std::move(chunk);
  return s;
}

namespace {
Step event(Step::Kind k) {
  Step s;
  s.kind = k;
  return s;
}
}  // namespace

Step closeAlert() { return event(Step::Kind::CloseAlert); }
Step renegotiate() { return event(Step::Kind::Renegotiate); }
Step fin() { return event(Step::Kind::Fin); }
Step cutRecord(std::string plaintext) {
  Step s = event(Step::Kind::CutRecord);
  s.bytes = std::move(plaintext);
  return s;
}
Step reset() { return event(Step::Kind::Reset); }
Step wait(std::chrono::milliseconds d) {
  Step s = event(Step::Kind::Wait);
  s.wait = d;
  return s;
}
Step waitFrames(size_t total) {
  Step s = event(Step::Kind::WaitFrames);
  s.count = total;
  return s;
}
Step waitClientEnd() { return event(Step::Kind::WaitClientEnd); }
Step stopReading() { return event(Step::Kind::StopReading); }
Step resumeReading() { return event(Step::Kind::ResumeReading); }

}  // namespace testsupport
