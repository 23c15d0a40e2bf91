#pragma once

// The entry's submit handler: posts the entry's text as a chat message and empties the entry.

#include <functional>
#include <string>

#include "protocol/records.h"
#include "toolkit/entry.h"

namespace window {

// Sends one request and returns once it has been written (sendMessage on the connection).
using RequestSender = std::function<void(protocol::jsonMessage request)>;

// The post request for text: Type "post" and a Message whose Body is text, nothing else.
protocol::jsonMessage postRequest(const std::string& text);

// Nothing happens for an empty text; otherwise the post is sent, msgBox remembers it for
// recall, and is emptied.
void submitText(const std::string& text, const RequestSender& send, toolkit::Entry& msgBox);

// The handler to install as msgBox's submit callback.
toolkit::Entry::SubmitHandler makeSubmitHandler(RequestSender send, toolkit::Entry& msgBox);

}  // namespace window
