#pragma once

// A one-shot raw DEFLATE decoder for a compressed message whose payload is at hand whole. It
// is strict where zlib is lenient or exact where zlib is: it decodes only streams with
// complete Huffman codes, symbols in range, repeats within the code lengths, distances within
// the output so far and an end inside the input. Such a stream decodes the same in any
// correct inflater, so a success here is zlib's success byte for byte; for anything else
// (corrupt data, an unusual code, an output past the limit) it gives up and the caller runs
// zlib, whose outcome and texts then stand. It exists because zlib spends most of a small
// message setting up its tables.

#include <cstdint>
#include <span>
#include <vector>

namespace net::ws {

// Inflates stream (the DEFLATE data through its final block) into out, which it clears
// first. False when the stream is not one it vouches for, or its output would pass limit;
// out then holds nothing of use.
bool inflateWhole(std::span<const uint8_t> stream, std::vector<uint8_t>& out, uint64_t limit);

}  // namespace net::ws
