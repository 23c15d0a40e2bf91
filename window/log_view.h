#pragma once

// The only way text enters the log: from any thread, handed to the UI thread.

#include <string_view>

#include "toolkit/application.h"
#include "toolkit/label.h"
#include "toolkit/scroll_view.h"

namespace window {

// Queues, without waiting, a function that adds s to the end of lbl's text, redraws lbl and
// scrolls to the end of the log. Once the window has closed the function is dropped.
void appendLogSafely(toolkit::Application& app, toolkit::ScrollView& scroll, toolkit::Label& lbl,
                     std::string_view s);

}  // namespace window
