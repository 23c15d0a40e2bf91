/*
 * Converts frame headers between bytes and fields, and masks payloads. A reader passes the first
 * two bytes to parseFrameStart, learns from extraHeaderSize how many more it needs, and only then
 * calls payloadLength. A writer gets the whole header from encodeFrameHeader, in the shortest
 * length form that fits. applyMask serves both directions, since a second XOR with the same key
 * restores the data.
 */
#include "net/ws/ws_frame.h"

#include <cstring>

namespace net::ws {

FrameStart parseFrameStart(uint8_t byte0, uint8_t byte1) {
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

size_t extraHeaderSize(const FrameStart& start) {
  size_t n = start.masked ? 4 : 0;
  if (start.length7 == 126) n += 2;
  if (start.length7 == 127) n += 8;
  return n;
}

uint64_t payloadLength(const FrameStart& start, std::span<const uint8_t> ext) {
  size_t bytes = start.length7 == 126 ? 2 : start.length7 == 127 ? 8 : 0;
  if (bytes == 0) return start.length7;
  uint64_t n = 0;
  // Big-endian: the bytes 01 00 after a length7 of 126 give 256.
  for (size_t i = 0; i < bytes; ++i) n = (n << 8) | ext[i];
  return n;
}

size_t encodeFrameHeader(bool fin, bool rsv1, uint8_t opcode, uint64_t length, const MaskKey* mask,
                         std::span<uint8_t, kMaxHeaderSize> out) {
  out[0] = static_cast<uint8_t>((fin ? 0x80 : 0) | (rsv1 ? 0x40 : 0) | (opcode & 0x0F));
  const uint8_t maskBit = mask ? 0x80 : 0;
  size_t n = 2;
  if (length <= 125) {
    out[1] = static_cast<uint8_t>(maskBit | length);
  } else if (length <= 0xFFFF) {
    out[1] = maskBit | 126;
    out[2] = static_cast<uint8_t>(length >> 8);
    out[3] = static_cast<uint8_t>(length);
    n = 4;
  } else {
    out[1] = maskBit | 127;
    for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<uint8_t>(length >> (56 - 8 * i));
    n = 10;
  }
  if (mask) {
    std::memcpy(&out[n], mask->data(), 4);
    n += 4;
  }
  return n;
}

void applyMask(std::span<uint8_t> data, const MaskKey& key, uint64_t offset) {
  size_t i = 0;
  // Rotate the key so that a whole word can be XOR-ed at once from here on.
  uint8_t rotated[8];
  // With offset 3 the word starts key[3], key[0], key[1]. Eight is a multiple of the key's four
  // bytes, so the same word fits each step.
  for (size_t k = 0; k < 8; ++k) rotated[k] = key[(offset + k) % 4];
  uint64_t word;
  std::memcpy(&word, rotated, 8);
  for (; i + 8 <= data.size(); i += 8) {
    uint64_t chunk;
    // Copying with memcpy allows unaligned data, and loading both words alike makes the result
    // independent of byte order.
    std::memcpy(&chunk, &data[i], 8);
    chunk ^= word;
    std::memcpy(&data[i], &chunk, 8);
  }
  for (; i < data.size(); ++i) data[i] ^= key[(offset + i) % 4];
}

}  // namespace net::ws
