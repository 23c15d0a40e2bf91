/*
 * Turns one JSON request into a reply for the sender, a broadcast for subscribers, or a new
 * subscription. Decoding picks the branch: a post is stamped, encoded and stored, and a subscribe
 * sends back the newest stored records. history_ and sizes_ run in step, one size per record, so
 * they must be pushed and popped together.
 */
#include "tools/chat_server/chat_room.h"

#include <algorithm>

#include "protocol/json_codec.h"

namespace chat_server {

std::string errorReply(std::string_view text) {
  protocol::jsonMessage m;
  m.Type = "error";
  m.Error = std::string(text);
  // An envelope without a time always encodes.
  auto json = protocol::encodeMessage(m);
  return json ? std::move(*json) : std::string();
}

std::string ChatRoom::binaryRefusal() { return errorReply("only text messages are understood"); }

RoomOutcome ChatRoom::handle(std::string_view payload, const protocol::TimeValue& now) {
  auto decoded = protocol::decodeMessage(payload);
  if (!decoded) return {errorReply("cannot read request: " + decoded.error().text), {}, false};
  protocol::jsonMessage& req = *decoded;
  if (req.Type == "subscribe") return subscribe(req.Count);
  if (req.Type == "post") {
    if (!req.Message) return {errorReply("post without a message"), {}, false};
    return post(std::move(*req.Message), now);
  }
  if (req.Type.empty()) return {errorReply("request without a type"), {}, false};
  return {errorReply("unknown request type \"" + req.Type + "\""), {}, false};
}

RoomOutcome ChatRoom::post(protocol::chatMessage m, const protocol::TimeValue& now) {
  if (m.Body.size() > kMaxBody)
    return {
        errorReply("message too long: at most " + std::to_string(kMaxBody) + " bytes"), {}, false};
  // The server alone gives identifiers and times; whatever the post carried is replaced.
  m.Id = std::to_string(lastId_ + 1);
  m.Time = now;
  protocol::jsonMessage out;
  out.Type = "message";
  out.Message = m;
  auto json = protocol::encodeMessage(out);
  // Encoding comes before any member changes, so a post that fails here uses up no identifier and
  // leaves no record.
  if (!json) return {errorReply("cannot stamp message: " + json.error().text), {}, false};
  ++lastId_;
  history_.push_back(std::move(m));
  // The record without its envelope ({"type":"message","message": and the closing brace).
  sizes_.push_back(json->size() - 29);
  // The new record goes in first and the oldest is then removed, so at most capacity_ records
  // remain, and none when it is 0.
  if (history_.size() > capacity_) {
    history_.pop_front();
    sizes_.pop_front();
  }
  return {{}, std::move(*json), false};
}

RoomOutcome ChatRoom::subscribe(int64_t count) const {
  if (count < 0) return {errorReply("bad count " + std::to_string(count)), {}, false};
  // The cast needs the check for negative counts above; a count beyond the history is cut to its
  // size.
  size_t n = std::min<uint64_t>(static_cast<uint64_t>(count), history_.size());
  // The newest records that fit the batch bound; always at least one.
  size_t bytes = 0;
  for (size_t i = 0; i < n; ++i) {
    // The added 1 stands for the comma between records. With a bound of 100 and newest sizes 40,
    // 50 and 30, the sums are 41, 92 and 123, so two records are sent.
    bytes += sizes_[sizes_.size() - 1 - i] + 1;
    if (i > 0 && bytes > maxBatchBytes_) {
      n = i;
      break;
    }
  }
  if (n == 0) return {{}, {}, true};
  protocol::jsonMessage batch;
  batch.Type = "messages";
  batch.Messages.assign(history_.end() - static_cast<std::ptrdiff_t>(n), history_.end());
  auto json = protocol::encodeMessage(batch);
  if (!json) return {errorReply("cannot send history: " + json.error().text), {}, true};
  return {std::move(*json), {}, true};
}

}  // namespace chat_server
