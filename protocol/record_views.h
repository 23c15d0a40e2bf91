#pragma once

// The wire records as the reader decodes them: texts view the payload they came from
// wherever it holds them unchanged, and the decoded envelope keeps its storage from one
// message to the next.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/time_value.h"

namespace protocol {

struct chatMessageView {
  std::string_view Id;
  TimeValue Time;
  std::string_view Body;
  // Time's text in the payload when it is in the layout servers write (see
  // parseServerLayoutTime), which already holds the log's text for the time; empty otherwise.
  std::string_view TimeText;
};

// The decoded texts that differ from their bytes in the payload (escapes undone, invalid
// UTF-8 replaced). Each lives in a string of its own that never moves, so views of it stay
// valid while more are added; clearing keeps the strings' capacity for the next message.
class DecodedTexts {
 public:
  // The string the next decoded text may be written into.
  std::string& spare() {
    if (used_ == texts_.size()) texts_.emplace_back();
    return texts_[used_];
  }
  // Keeps the spare string: a view now points into it.
  void keep() { ++used_; }
  void clear() { used_ = 0; }
  // Lets go of every string whose capacity passed maxBytes (between messages only).
  void trim(size_t maxBytes) {
    for (std::string& s : texts_) {
      if (s.capacity() > maxBytes) std::string().swap(s);
    }
  }

 private:
  std::deque<std::string> texts_;
  size_t used_ = 0;
};

// jsonMessage with views for texts: valid while the payload it was decoded from lives and
// until the next decode into it.
struct jsonMessageView {
  std::string_view Type;
  std::optional<chatMessageView> Message;
  std::vector<chatMessageView> Messages;
  int64_t Count = 0;
  std::string_view Error;
  DecodedTexts texts;
};

}  // namespace protocol
