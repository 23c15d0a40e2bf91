// The one-shot decoder against zlib. The first input byte picks the form: bit 0 clear, the
// rest is taken as DEFLATE data as it is; bit 0 set, the rest is text that zlib compresses
// (level from bits 1-4, Huffman-only with bit 5), after which bytes 1-2 of the input flip one
// bit of the result, so that nearly valid streams with dynamic codes get tried too. Whatever
// the one-shot decoder accepts, zlib must inflate to the same bytes and end the stream; the
// decoder may refuse streams zlib takes (zlib then runs in the reader), never the reverse.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/inflate_whole.h"

namespace {

constexpr uint64_t kLimit = 1 << 20;

std::vector<uint8_t> compress(const uint8_t* data, size_t size, int level, bool huffmanOnly) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8,
               huffmanOnly ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&z, size) + 16);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_SYNC_FLUSH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// zlib's inflation of the whole stream: the output, or nothing unless the stream ended.
bool zlibInflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) std::abort();
  out.assign(kLimit + 1, 0);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_NO_FLUSH);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  std::vector<uint8_t> stream;
  if (data[0] & 1) {
    stream = compress(data + 3, size - 3, ((data[0] >> 1) & 15) % 10, data[0] & 32);
    const size_t at = (size_t{data[1]} << 3 | (data[2] >> 5)) % (stream.size() * 8 + 1);
    if (at < stream.size() * 8) stream[at / 8] ^= static_cast<uint8_t>(1u << (at % 8));
  } else {
    stream.assign(data + 1, data + size);
  }
  // The tail the reader appends: the sync marker and an empty final stored block.
  for (uint8_t b : {0x00, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0xFF, 0xFF}) stream.push_back(b);
  std::vector<uint8_t> mine;
  if (!net::ws::inflateWhole(stream, mine, kLimit)) return 0;
  std::vector<uint8_t> theirs;
  if (!zlibInflate(stream, theirs)) std::abort();  // accepted what zlib refuses
  if (mine != theirs) std::abort();                // decoded differently
  return 0;
}
