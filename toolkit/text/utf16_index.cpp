#include "toolkit/text/utf16_index.h"

#include <algorithm>

namespace toolkit {

void Utf16Index::append(std::string_view piece) {
  // Counted by lead bytes, so that a character cut between two pieces needs no care: a lead
  // byte of four bytes counts two units, any other byte but a continuation byte one, which is
  // what decoding valid text gives (the log's text is valid UTF-8).
  for (char ch : piece) {
    if (bytes_ % kStep == 0) marks_.push_back(units_);
    const auto b = static_cast<unsigned char>(ch);
    if ((b & 0xC0) != 0x80) units_ += b >= 0xF0 ? 2 : 1;
    ++bytes_;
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
