#include "window/log_view.h"

namespace window {

namespace {

// On the UI thread, with every piece appended to the same label since the last other task:
// appending them together gives the rows and the scroll position that appending them one by
// one would.
void showLogText(void* label, void* scroll, std::string_view text,
                 std::span<const base::ByteRange> continued) {
  auto& lbl = *static_cast<toolkit::Label*>(label);
  lbl.appendText(text, continued);
  lbl.refresh();
  static_cast<toolkit::ScrollView*>(scroll)->scrollToEnd();
}

}  // namespace

void appendLogSafely(toolkit::Application& app, toolkit::ScrollView& scroll, toolkit::Label& lbl,
                     std::string_view s, std::span<const base::ByteRange> continued) {
  app.driver().runTextLater({&showLogText, &lbl, &scroll}, s, continued);
}

}  // namespace window
