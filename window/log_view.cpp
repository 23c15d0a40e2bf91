#include "window/log_view.h"

#include <utility>

namespace window {

void appendLogSafely(toolkit::Application& app, toolkit::ScrollView& scroll, toolkit::Label& lbl,
                     std::string s) {
  app.driver().runLater([&scroll, &lbl, s = std::move(s)] {
    lbl.appendText(s);
    lbl.refresh();
    scroll.scrollToEnd();
  });
}

}  // namespace window
