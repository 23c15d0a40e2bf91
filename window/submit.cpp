#include "window/submit.h"

#include <utility>

namespace window {

protocol::jsonMessage postRequest(const std::string& text) {
  protocol::jsonMessage request;
  request.Type = "post";
  request.Message = protocol::chatMessage{};
  request.Message->Body = text;
  return request;
}

void submitText(const std::string& text, const RequestSender& send, toolkit::Entry& msgBox) {
  if (text.empty()) return;
  // A failed send ends the process inside send, so the entry is only emptied after a post.
  send(postRequest(text));
  msgBox.rememberSent(text);
  msgBox.setText("");
}

toolkit::Entry::SubmitHandler makeSubmitHandler(RequestSender send, toolkit::Entry& msgBox) {
  return [send = std::move(send), &msgBox](const std::string& text) {
    submitText(text, send, msgBox);
  };
}

}  // namespace window
