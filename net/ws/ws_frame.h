#pragma once

// WebSocket frame headers (RFC 6455 section 5.2) as pure functions over bytes, shared by the
// client and the local chat server:
//
//   byte 0: FIN(80) RSV1(40) RSV2(20) RSV3(10) opcode(0F)
//   byte 1: MASK(80) length(7F): 0-125 the length, 126 a 16-bit length follows, 127 a 64-bit
//   then: the extended length (big-endian), then the 4-byte masking key when MASK is set.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace net::ws {

// The opcodes (section 5.2; 5.5 for the control frames, close, ping and pong).
enum Opcode : uint8_t {
  kContinuation = 0,
  kText = 1,
  kBinary = 2,
  kClose = 8,
  kPing = 9,
  kPong = 10,
};

inline bool isControl(uint8_t opcode) { return opcode >= 8; }

// A control frame carries at most this much payload and is never fragmented (section 5.5).
inline constexpr size_t kMaxControlFramePayload = 125;

using MaskKey = std::array<uint8_t, 4>;

// The longest header: 2 bytes, an 8-byte length and a 4-byte masking key.
constexpr size_t kMaxHeaderSize = 14;

// What the first two bytes of a frame say (section 5.2, the diagram above).
struct FrameStart {
  bool fin = false;
  bool rsv1 = false;
  bool rsv2 = false;
  bool rsv3 = false;
  uint8_t opcode = 0;
  bool masked = false;
  uint8_t length7 = 0;  // the seven-bit length field: 0-125, or 126/127 for the longer forms
};

// These three run once a frame on the reader's path, so they are inline: a call that returns
// the struct through memory costs more than what they do.
inline FrameStart parseFrameStart(uint8_t byte0, uint8_t byte1) {
  FrameStart s;
  s.fin = (byte0 & 0x80) != 0;
  s.rsv1 = (byte0 & 0x40) != 0;
  s.rsv2 = (byte0 & 0x20) != 0;
  s.rsv3 = (byte0 & 0x10) != 0;
  s.opcode = byte0 & 0x0F;
  s.masked = (byte1 & 0x80) != 0;
  s.length7 = byte1 & 0x7F;
  return s;
}

// How many header bytes follow the first two: extended length plus masking key.
inline size_t extraHeaderSize(const FrameStart& start) {
  size_t n = start.masked ? 4 : 0;
  if (start.length7 == 126) n += 2;
  if (start.length7 == 127) n += 8;
  return n;
}

// Reads the payload length from the extended length bytes that follow the first two
// (start.length7 itself when it is below 126). ext must hold the extended length bytes.
inline uint64_t payloadLength(const FrameStart& start, std::span<const uint8_t> ext) {
  const size_t bytes = start.length7 == 126 ? 2 : start.length7 == 127 ? 8 : 0;
  if (bytes == 0) return start.length7;
  uint64_t n = 0;
  for (size_t i = 0; i < bytes; ++i) n = (n << 8) | ext[i];
  return n;
}

// Writes a frame header into out and returns its size (2 to 14 bytes). A null mask writes an
// unmasked header (the server's); otherwise MASK is set and the key follows the length.
size_t encodeFrameHeader(bool fin, bool rsv1, uint8_t opcode, uint64_t length, const MaskKey* mask,
                         std::span<uint8_t, kMaxHeaderSize> out);

// XORs data with the key, data[0] being byte number `offset` of the payload.
void applyMask(std::span<uint8_t> data, const MaskKey& key, uint64_t offset = 0);

}  // namespace net::ws
