#pragma once

// The requests the client makes of its own accord.

#include "protocol/records.h"

namespace protocol {

// The first request on every connection: the stream of messages, starting with the last 100.
inline jsonMessage subscribeRequest() {
  jsonMessage req;
  req.Type = "subscribe";
  req.Count = 100;
  return req;
}

}  // namespace protocol
