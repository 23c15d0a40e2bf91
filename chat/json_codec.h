#pragma once

// The JSON form of the wire records, in both directions.

#include <string>
#include <string_view>

#include "base/result.h"
#include "chat/records.h"

namespace chat {

// The exact bytes of the request's JSON text. Fails only for a time that cannot be written.
base::Result<std::string> encodeMessage(const jsonMessage& m);

// Decodes one text message's payload into a new envelope, or fails as a whole.
base::Result<jsonMessage> decodeMessage(std::string_view payload);

}  // namespace chat
