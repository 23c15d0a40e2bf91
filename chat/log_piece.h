#pragma once

// A piece of log text as the reader hands it over, and where the lines that continue a piece
// lie in it: the lines after a line break that came inside received text. The log marks those
// lines as it marks wrapped rows, so that a line a sender put after a "\n" cannot pass for a
// message of its own. The ranges travel beside the text and are never written into it.

#include <cstddef>
#include <span>
#include <string_view>

#include "base/byte_range.h"

namespace chat {

struct LogPiece {
  std::string_view text;
  // In order and apart, relative to text: each runs from the start of the second line of a
  // piece that received text broke into lines to the end of that piece (its last "\n"
  // included), so the line after it, which begins the next piece, lies outside.
  std::span<const base::ByteRange> continued;

  // An appender that keeps only text takes the piece as its text.
  operator std::string_view() const { return text; }
};

// Whether text, which the decoder gave from payload, may hold a line break. A text that views
// the payload unchanged cannot: a JSON string holds no raw control character, so only a text
// with escapes undone (or invalid UTF-8 replaced) needs looking at.
bool mayHoldBreak(std::string_view text, std::string_view payload);

// The piece line, which ends with its "\n", whose received text may hold line breaks
// (searched) or holds none: where the first of them falls in it, the lines after it
// continue the piece, and range (which the result views) says so.
LogPiece pieceOf(std::string_view line, bool searched, base::ByteRange& range);

}  // namespace chat
