/*
 * Writes frame headers into a caller's array and XORs payloads with the masking key in place.
 * Neither function keeps state, so a payload can be masked piece by piece through offset.
 */
#include "net/ws/ws_frame.h"

#include <cstring>

namespace net::ws {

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
    // For length 65536 the shifts run from 56 to 0, giving 0 0 0 0 0 1 0 0.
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
  // With offset 6 the word starts at key[2]. Eight is a multiple of the key's four bytes, so the
  // same word fits each chunk.
  for (size_t k = 0; k < 8; ++k) rotated[k] = key[(offset + k) % 4];
  uint64_t word;
  std::memcpy(&word, rotated, 8);
  for (; i + 8 <= data.size(); i += 8) {
    uint64_t chunk;
    std::memcpy(&chunk, &data[i], 8);
    chunk ^= word;
    std::memcpy(&data[i], &chunk, 8);
  }
  for (; i < data.size(); ++i) data[i] ^= key[(offset + i) % 4];
}

}  // namespace net::ws
