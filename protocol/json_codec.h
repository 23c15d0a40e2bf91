#pragma once

// The JSON form of the wire records, in both directions.

#include <string>
#include <string_view>

#include "base/result.h"
#include "protocol/record_views.h"
#include "protocol/records.h"

namespace protocol {

// The exact bytes of the request's JSON text. Fails only for a time that cannot be written.
base::Result<std::string> encodeMessage(const jsonMessage& m);

// Decodes one text message's payload into a new envelope, or fails as a whole.
base::Result<jsonMessage> decodeMessage(std::string_view payload);

// The same decoding into views: out is emptied first (keeping its storage's capacity) and then
// holds exactly what decodeMessage would give, its texts valid while payload lives and until
// the next decode into out. After a failure out holds nothing of use.
base::Status decodeMessage(std::string_view payload, jsonMessageView& out);

}  // namespace protocol
