#include "toolkit/text/utf16_index.h"

#include <algorithm>
#include <cstring>

namespace toolkit {

uint64_t Utf16Index::unitsOf(std::string_view bytes) {
  // Counted by lead bytes, so that a character cut between two pieces needs no care: a lead
  // byte of four bytes counts two units, any other byte but a continuation byte one, which is
  // what decoding valid text gives (the log's text is valid UTF-8). Eight bytes at a time:
  // a continuation byte has bit 7 set and bit 6 clear, a lead of four bits 7 to 4 set.
  constexpr uint64_t kHigh = 0x8080808080808080u;
  uint64_t units = 0;
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, bytes.data() + i, sizeof w);
    const uint64_t continuation = w & ~(w << 1) & kHigh;
    const uint64_t four = w & (w << 1) & (w << 2) & (w << 3) & kHigh;
    // Each flag moved to its byte's lowest bit, and the bytes added up by a multiplication.
    constexpr uint64_t kOnes = 0x0101010101010101u;
    units += 8 - (((continuation >> 7) * kOnes) >> 56) + (((four >> 7) * kOnes) >> 56);
  }
  for (; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    units += static_cast<uint64_t>((b & 0xC0) != 0x80) + static_cast<uint64_t>(b >= 0xF0);
  }
  return units;
}

void Utf16Index::append(std::string_view piece) {
  while (!piece.empty()) {
    const size_t into = bytes_ % kStep;
    if (into == 0) marks_.push_back(units_);
    const size_t take = std::min(piece.size(), kStep - into);
    units_ += unitsOf(piece.substr(0, take));
    bytes_ += take;
    piece.remove_prefix(take);
  }
}

size_t Utf16Index::byteOf(std::string_view text, uint64_t offset) const {
  if (offset >= units_) return text.size();
  // The last mark at or before offset.
  auto it = std::upper_bound(marks_.begin(), marks_.end(), offset);
  size_t step = static_cast<size_t>(it - marks_.begin()) - 1;
  size_t byte = step * kStep;
  uint64_t units = marks_[step];
  // Back to the start of the character the mark fell in, whose units it counted.
  if (byte < text.size() && (static_cast<unsigned char>(text[byte]) & 0xC0) == 0x80) {
    while (byte > 0 && (static_cast<unsigned char>(text[byte]) & 0xC0) == 0x80) --byte;
    units -= static_cast<unsigned char>(text[byte]) >= 0xF0 ? 2 : 1;
  }
  while (byte < text.size()) {
    const auto b = static_cast<unsigned char>(text[byte]);
    const uint64_t width = b >= 0xF0 ? 2 : 1;
    if (units + width > offset) return byte;
    units += width;
    ++byte;
    while (byte < text.size() && (static_cast<unsigned char>(text[byte]) & 0xC0) == 0x80) ++byte;
  }
  return text.size();
}

}  // namespace toolkit
