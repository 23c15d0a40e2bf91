#pragma once

// What a piece of the log costs the reader's bound on it (chat::defaultLogLimit): its bytes,
// and what the text engine (toolkit/text/log_text.h) keeps for it beside them, counted at
// their most, whatever the text and however narrow the window:
//
// - each line: its share of the block that indexes it (64 lines a block) and of the tree over
//   the blocks, with room for both to grow: kKeptPerLine;
// - a long line (kLongLineBytes or more), which is wrapped in slices: where each of its rows
//   starts, 4 bytes a row and at most a row a byte (a row holds one character at least, and a
//   window may leave room for one), and its record: kKeptPerLongByte for each byte of a
//   piece that may hold one;
// - each range of lines that continue a piece: 16 bytes, and as much again while the list of
//   them grows: kKeptPerContinued.
//
// The row starts of a long line are its layout's working memory, at most 4 bytes a byte of the
// line being laid out, and kept once it is done. What else the engine needs while it lays a
// line out (a slice's rows, a window of rows shaped) and what its caches hold (each bounded:
// wrapped lines, drawn rows, clusters laid out once, the bidi state of lines) is
// kEngineReserve, taken off the bound once.

#include <cstddef>
#include <cstdint>

namespace base {

inline constexpr size_t kLongLineBytes = 4 * 1024;
inline constexpr uint64_t kKeptPerLine = 2;
inline constexpr uint64_t kKeptPerLongByte = 5;
inline constexpr uint64_t kKeptPerContinued = 32;
inline constexpr uint64_t kEngineReserve = uint64_t{64} << 20;

// What a piece of bytes bytes, lines lines and continued ranges of continuing lines costs.
constexpr uint64_t logCost(uint64_t bytes, uint64_t lines, uint64_t continued) {
  return bytes + kKeptPerLine * lines + (bytes >= kLongLineBytes ? kKeptPerLongByte * bytes : 0) +
         kKeptPerContinued * continued;
}

}  // namespace base
