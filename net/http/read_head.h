#pragma once

// A response head read from a byte stream: the one loop by which the client reads both heads
// it meets, the WebSocket server's answer and an HTTP proxy's answer to CONNECT. The callers
// differ in the rules they pass, in when the lines are judged, and in the texts they make of
// the outcome.

#include <cstddef>
#include <optional>
#include <string>

#include "base/result.h"
#include "net/http/response_head.h"
#include "net/stream.h"

namespace net::http {

// The most bytes one read asks the stream for, and so more than the bytes that can come behind
// the head (the connection's read buffer holds them as the start of what follows).
inline constexpr size_t kHeadReadSize = 4096;

// When readHead judges the lines of the head by the rules.
enum class Judge {
  // Each line as soon as it is whole: a faulty line, or the head passing rules.maxSize, ends
  // the reading at once, without waiting for the rest (the verdict readResponseHead gives on
  // the bytes received so far, after every read).
  AsLinesArrive,
  // Every line once the empty line has come, by the rules without their size limit. Until
  // then rules.maxSize bounds the bytes that have arrived: a head that ends in the read that
  // passes it is still read and judged.
  OnceEnded,
};

// What readHead came to: exactly one of head, fault and streamError.
struct HeadFromStream {
  std::optional<ResponseHead> head;
  std::string behind;                      // with head: the bytes that came behind its empty line
  std::optional<HeadFault> fault;          // a line broke the rules, or the limit was passed
  std::optional<base::Error> streamError;  // the stream failed, or ended, first: its error as is
  size_t received = 0;                     // the bytes read from the stream
};

// Reads from stream, at most kHeadReadSize bytes at a time, until the head has ended, a line
// or the limit has ended the reading (by the rules and when), or the stream fails. Nothing is
// read past the read in which the head ends.
HeadFromStream readHead(Stream& stream, const HeadRules& rules, Judge when);

}  // namespace net::http
