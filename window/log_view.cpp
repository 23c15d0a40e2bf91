#include "window/log_view.h"

#include <utility>

namespace window {

void appendLogSafely(toolkit::Application& app, toolkit::ScrollView& scroll, toolkit::Label& lbl,
                     std::string_view s) {
  app.driver().runLater([&scroll, &lbl, s = std::string(s)] {
    lbl.appendText(s);
    lbl.refresh();
    scroll.scrollToEnd();
  });
}

}  // namespace window
