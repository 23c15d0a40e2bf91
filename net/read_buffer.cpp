/*
 * Unread bytes lie between begin_ and end_ in a fixed array: stream reads append at end_,
 * consumers advance begin_, and compacting regains the consumed front.
 */
#include "net/read_buffer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace net {

void ReadBuffer::compact() {
  if (begin_ == 0) return;
  // The unread bytes move, so a span taken from data() earlier no longer shows them.
  std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
}

base::Status ReadBuffer::readMore() {
  compact();
  if (end_ == kSize) return base::Error("read buffer full");
  auto n = stream_->readSome({buf_.data() + end_, kSize - end_});
  if (!n) return n.takeError();
  end_ += *n;
  return {};
}

base::Status ReadBuffer::fillFromStream(size_t n) {
  while (size() < n) {
    if (auto st = readMore(); !st) return st;
  }
  return {};
}

base::Result<size_t> ReadBuffer::read(std::span<uint8_t> out) {
  if (out.empty()) return size_t{0};
  if (size() == 0) {
    // Only with nothing buffered may a read bypass the buffer, or later bytes would overtake
    // earlier ones.
    if (out.size() >= kSize) return stream_->readSome(out);
    begin_ = end_ = 0;
    if (auto st = readMore(); !st) return st.error();
  }
  size_t n = std::min(out.size(), size());
  std::memcpy(out.data(), buf_.data() + begin_, n);
  begin_ += n;
  return n;
}

void ReadBuffer::prime(std::span<const uint8_t> bytes) {
  assert(bytes.size() <= kSize - size() && "ReadBuffer::prime: more bytes than the free room");
  compact();
  // After compacting, begin_ is 0, so this is all the free room.
  size_t n = std::min(bytes.size(), kSize - end_);
  std::memcpy(buf_.data() + end_, bytes.data(), n);
  end_ += n;
}

}  // namespace net
