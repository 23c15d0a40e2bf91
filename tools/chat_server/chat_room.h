#pragma once

// What the server does with each request, apart from any socket: it keeps the last
// messages, numbers and stamps each post, and says what goes to the sender and what to every
// subscriber.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "protocol/records.h"
#include "protocol/time_value.h"

namespace chat_server {

// The longest body a post may carry, in bytes; a batch of the whole history stays bounded.
constexpr size_t kMaxBody = 8192;

struct RoomOutcome {
  std::string reply;       // JSON text for the sender alone (a batch or an error); empty: none
  std::string broadcast;   // JSON text of one "message" for every subscriber; empty: none
  bool subscribe = false;  // the sender becomes a subscriber
};

// The most bytes of records one batch carries: a subscriber's whole history fits its
// outgoing queue, and a flood of subscribes cannot make each of them a huge copy.
constexpr size_t kMaxBatchBytes = 4 << 20;

class ChatRoom {
 public:
  explicit ChatRoom(size_t capacity = 1000, size_t maxBatchBytes = kMaxBatchBytes)
      : capacity_(capacity), maxBatchBytes_(maxBatchBytes) {}

  // Handles the payload of one text message received at `now`.
  RoomOutcome handle(std::string_view payload, const protocol::TimeValue& now);

  // The answer to a message that is not text.
  static std::string binaryRefusal();

  const std::deque<protocol::chatMessage>& history() const { return history_; }

 private:
  RoomOutcome post(protocol::chatMessage m, const protocol::TimeValue& now);
  RoomOutcome subscribe(int64_t count) const;

  size_t capacity_;
  size_t maxBatchBytes_;
  std::deque<protocol::chatMessage> history_;
  std::deque<size_t> sizes_;  // the JSON size of each held record
  uint64_t lastId_ = 0;
};

// The JSON text of an "error" reply.
std::string errorReply(std::string_view text);

}  // namespace chat_server
