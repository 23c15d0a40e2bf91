#include "net/http/read_head.h"

#include <cstdint>
#include <string_view>

namespace net::http {

namespace {

// The verdict on the bytes received so far when the lines wait for the head's end: the end is
// looked for from the last whole line on, and the limit is kept on what has arrived.
HeadRead onceEnded(std::string_view received, HeadEndScan& scan, const HeadRules& rules) {
  if (size_t end = scan.find(received); end != 0) {
    HeadRules unbounded = rules;
    unbounded.maxSize = 0;
    return readResponseHead(received.substr(0, end), unbounded);
  }
  if (rules.maxSize != 0 && received.size() > rules.maxSize) {
    return {std::nullopt, HeadFault{HeadFault::Kind::TooLarge, {}}};
  }
  return {};
}

}  // namespace

HeadFromStream readHead(Stream& stream, const HeadRules& rules, Judge when) {
  HeadFromStream out;
  std::string received;
  HeadJudge judge(rules);
  HeadEndScan scan;
  uint8_t chunk[kHeadReadSize];
  for (;;) {
    auto n = stream.readSome(chunk);
    if (!n) {
      out.streamError = n.takeError();
      break;
    }
    received.append(reinterpret_cast<const char*>(chunk), *n);
    HeadRead read =
        when == Judge::AsLinesArrive ? judge.read(received) : onceEnded(received, scan, rules);
    if (read.fault) {
      out.fault = std::move(read.fault);
      break;
    }
    if (read.head) {
      out.behind = received.substr(read.head->size);
      out.head = std::move(read.head);
      break;
    }
  }
  out.received = received.size();
  return out;
}

}  // namespace net::http
