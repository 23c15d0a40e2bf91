#include "net/inflate_whole.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace net::ws {

namespace {

constexpr int kMaxBits = 15;
constexpr int kLitBits = 10;  // first-level lookup of literal/length codes
constexpr int kDistBits = 8;  // and of distance codes
constexpr int kCodeBits = 7;  // code-length codes are at most 7 bits: always one lookup
constexpr int kMaxLitSymbols = 288;
constexpr int kMaxDistSymbols = 32;

constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<uint8_t, 19> kCodeOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                11, 4,  12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code: a lookup table of `bits` bits for the short codes (entry: symbol
// << 4 | length, 0 where the code is longer), and the counts and sorted symbols that decode
// the longer ones bit by bit.
template <int Bits, int Symbols>
struct Code {
  std::array<uint16_t, size_t{1} << Bits> table;
  std::array<uint16_t, kMaxBits + 1> count;
  std::array<uint16_t, Symbols> sorted;

  // False unless the lengths make a complete code (no prefix left over, none shared).
  bool build(const uint8_t* lengths, int n) {
    count.fill(0);
    for (int s = 0; s < n; ++s) ++count[lengths[s]];
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) return false;
    }
    if (left != 0) return false;
    std::array<uint16_t, kMaxBits + 2> offs{};
    for (int len = 1; len <= kMaxBits; ++len) offs[len + 1] = offs[len] + count[len];
    for (int s = 0; s < n; ++s) {
      if (lengths[s]) sorted[offs[lengths[s]]++] = static_cast<uint16_t>(s);
    }
    // The stream sends a code from its high bit, so the table is indexed by the reversed
    // code. Walking the codes in order, each is stored once where its reversed code is, and
    // the table doubles by copying itself as the codes get a bit longer: a code of len bits
    // fills every entry whose low len bits are its own.
    int len = 1;
    while (count[len] == 0) ++len;
    if (len > Bits) {
      table.fill(0);
      return true;
    }
    size_t end = size_t{1} << len;
    std::fill_n(table.data(), end, uint16_t{0});  // the holes left for the longer codes
    std::array<uint16_t, kMaxBits + 1> todo = count;
    unsigned reversed = 0;
    int index = 0;
    for (;;) {
      for (; todo[len] > 0; --todo[len]) {
        table[reversed] = static_cast<uint16_t>(sorted[index++] << 4 | len);
        if (reversed == end - 1) {
          // The last code (all ones): the table is complete once copied to its full size.
          for (; len < Bits; ++len, end <<= 1) {
            std::memcpy(table.data() + end, table.data(), end * sizeof table[0]);
          }
          return true;
        }
        // The next code, counted up from its high bit.
        const unsigned bit = 1u << (31 - __builtin_clz(reversed ^ static_cast<unsigned>(end - 1)));
        reversed = (reversed & (bit - 1)) | bit;
      }
      if (++len > Bits) break;  // longer codes are decoded bit by bit
      std::memcpy(table.data() + end, table.data(), end * sizeof table[0]);
      end <<= 1;
    }
    return true;
  }
};

using LitCode = Code<kLitBits, kMaxLitSymbols>;
using DistCode = Code<kDistBits, kMaxDistSymbols>;

class Decoder {
 public:
  Decoder(std::span<const uint8_t> in, std::vector<uint8_t>& out, uint64_t limit)
      : in_(in), out_(out), limit_(limit) {}

  bool run() {
    out_.clear();
    for (;;) {
      if (!need(3)) return false;
      const bool last = take(1);
      const unsigned type = take(2);
      bool ok = false;
      if (type == 0) {
        ok = stored();
      } else if (type == 1) {
        ok = huffman(fixedCodes().lit, fixedCodes().dist);
      } else if (type == 2) {
        ok = dynamic();
      }
      if (!ok) return false;
      if (last) break;
    }
    out_.resize(len_);
    return true;
  }

 private:
  struct Fixed {
    LitCode lit;
    DistCode dist;
    Fixed() {
      std::array<uint8_t, kMaxLitSymbols> l{};
      std::fill(l.begin(), l.begin() + 144, 8);
      std::fill(l.begin() + 144, l.begin() + 256, 9);
      std::fill(l.begin() + 256, l.begin() + 280, 7);
      std::fill(l.begin() + 280, l.end(), 8);
      lit.build(l.data(), kMaxLitSymbols);
      std::array<uint8_t, kMaxDistSymbols> d{};
      d.fill(5);
      dist.build(d.data(), kMaxDistSymbols);
    }
  };
  static const Fixed& fixedCodes() {
    static const Fixed fixed;
    return fixed;
  }

  // Makes at least n (<= 57) bits available; false when the input ends first.
  bool need(int n) {
    while (bits_ < n) {
      if (pos_ == in_.size()) return false;
      buf_ |= uint64_t{in_[pos_++]} << bits_;
      bits_ += 8;
    }
    return true;
  }
  void refill() {
    if (in_.size() - pos_ >= 8) {
      // Eight bytes at once: the bytes past those counted land where their own later load
      // puts them again, so loading them twice changes nothing.
      uint64_t word;
      std::memcpy(&word, in_.data() + pos_, 8);
      buf_ |= word << bits_;
      pos_ += static_cast<size_t>((63 - bits_) >> 3);
      bits_ |= 56;
      return;
    }
    while (bits_ <= 56 && pos_ < in_.size()) {
      buf_ |= uint64_t{in_[pos_++]} << bits_;
      bits_ += 8;
    }
  }
  unsigned take(int n) {
    const auto v = static_cast<unsigned>(buf_ & ((uint64_t{1} << n) - 1));
    buf_ >>= n;
    bits_ -= n;
    return v;
  }

  // One symbol, or -1 when the input ends inside it.
  template <int Bits, int Symbols>
  int decode(const Code<Bits, Symbols>& c) {
    refill();
    const uint16_t e = c.table[buf_ & ((1u << Bits) - 1)];
    const int len = e & 15;
    if (len != 0 && len <= bits_) {
      take(len);
      return e >> 4;
    }
    // A long code: bit by bit through the canonical counts.
    int code = 0, first = 0, index = 0;
    for (int l = 1; l <= kMaxBits; ++l) {
      if (!need(1)) return -1;
      code |= static_cast<int>(take(1));
      const int n = c.count[l];
      if (code - n < first) return c.sorted[index + (code - first)];
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    return -1;  // cannot happen with a complete code
  }

  // Room for n more output bytes, growing by doubling within the limit.
  bool room(size_t n) {
    if (out_.size() - len_ >= n) return true;
    const uint64_t want = uint64_t{len_} + n;
    if (want > limit_) return false;
    const uint64_t grown = std::max<uint64_t>({want, uint64_t{out_.size()} * 2, 256});
    out_.resize(static_cast<size_t>(std::min(grown, limit_)));
    return true;
  }

  bool stored() {
    // To the byte boundary; whole bytes still in the bit buffer go back to the input.
    take(bits_ & 7);
    pos_ -= static_cast<size_t>(bits_ / 8);
    buf_ = 0;
    bits_ = 0;
    if (in_.size() - pos_ < 4) return false;
    const unsigned len = in_[pos_] | in_[pos_ + 1] << 8;
    const unsigned nlen = in_[pos_ + 2] | in_[pos_ + 3] << 8;
    pos_ += 4;
    if (len != (~nlen & 0xFFFF) || in_.size() - pos_ < len || !room(len)) return false;
    if (len > 0) std::memcpy(out_.data() + len_, in_.data() + pos_, len);
    len_ += len;
    pos_ += len;
    return true;
  }

  bool dynamic() {
    if (!need(14)) return false;
    const int nlit = static_cast<int>(take(5)) + 257;
    const int ndist = static_cast<int>(take(5)) + 1;
    const int ncode = static_cast<int>(take(4)) + 4;
    if (nlit > 286 || ndist > 30) return false;
    std::array<uint8_t, 19> codeLengths{};
    for (int i = 0; i < ncode; ++i) {
      if (!need(3)) return false;
      codeLengths[kCodeOrder[i]] = static_cast<uint8_t>(take(3));
    }
    Code<kCodeBits, 19> codes;
    if (!codes.build(codeLengths.data(), 19)) return false;
    std::array<uint8_t, kMaxLitSymbols + kMaxDistSymbols> lengths{};
    const int total = nlit + ndist;
    for (int i = 0; i < total;) {
      const int sym = decode(codes);
      if (sym < 0) return false;
      if (sym < 16) {
        lengths[i++] = static_cast<uint8_t>(sym);
        continue;
      }
      uint8_t value = 0;
      int repeat;
      if (sym == 16) {
        if (i == 0 || !need(2)) return false;
        value = lengths[i - 1];
        repeat = 3 + static_cast<int>(take(2));
      } else if (sym == 17) {
        if (!need(3)) return false;
        repeat = 3 + static_cast<int>(take(3));
      } else {
        if (!need(7)) return false;
        repeat = 11 + static_cast<int>(take(7));
      }
      if (i + repeat > total) return false;
      std::fill_n(lengths.begin() + i, repeat, value);
      i += repeat;
    }
    if (lengths[256] == 0) return false;
    if (!lit_.build(lengths.data(), nlit)) return false;
    if (!dist_.build(lengths.data() + nlit, ndist)) return false;
    return huffman(lit_, dist_);
  }

  bool huffman(const LitCode& lit, const DistCode& dist) {
    for (;;) {
      const int sym = decode(lit);
      if (sym < 0) return false;
      if (sym < 256) {
        if (!room(1)) return false;
        out_[len_++] = static_cast<uint8_t>(sym);
        continue;
      }
      if (sym == 256) return true;
      if (sym > 285) return false;
      const int li = sym - 257;
      if (!need(kLengthExtra[li])) return false;
      const size_t length = kLengthBase[li] + take(kLengthExtra[li]);
      const int ds = decode(dist);
      if (ds < 0 || ds > 29) return false;
      if (!need(kDistExtra[ds])) return false;
      const size_t distance = kDistBase[ds] + take(kDistExtra[ds]);
      if (distance > len_ || !room(length)) return false;
      uint8_t* to = out_.data() + len_;
      const uint8_t* from = to - distance;
      if (distance >= length) {
        std::memcpy(to, from, length);
      } else {
        // The copy overlaps what it writes: byte by byte.
        for (size_t k = 0; k < length; ++k) to[k] = from[k];
      }
      len_ += length;
    }
  }

  std::span<const uint8_t> in_;
  size_t pos_ = 0;
  uint64_t buf_ = 0;
  int bits_ = 0;
  std::vector<uint8_t>& out_;
  size_t len_ = 0;
  uint64_t limit_;
  LitCode lit_;
  DistCode dist_;
};

}  // namespace

bool inflateWhole(std::span<const uint8_t> stream, std::vector<uint8_t>& out, uint64_t limit) {
  return Decoder(stream, out, limit).run();
}

}  // namespace net::ws
