#include "chat/log_piece.h"

#include <cstdint>

namespace chat {

bool mayHoldBreak(std::string_view text, std::string_view payload) {
  if (text.empty()) return false;
  const auto at = reinterpret_cast<uintptr_t>(text.data());
  const auto from = reinterpret_cast<uintptr_t>(payload.data());
  return at < from || at - from > payload.size() || text.size() > payload.size() - (at - from);
}

LogPiece pieceOf(std::string_view line, bool searched, base::ByteRange& range) {
  if (!searched || line.size() < 2) return {line, {}};
  // The last byte is the "\n" the reader added; only what came before it was received.
  const size_t inner = line.substr(0, line.size() - 1).find('\n');
  if (inner == std::string_view::npos) return {line, {}};
  range = {inner + 1, line.size()};
  return {line, {&range, 1}};
}

}  // namespace chat
