#pragma once

// The only way text enters the log: from any thread, handed to the UI thread.

#include <span>
#include <string_view>

#include "base/byte_range.h"
#include "toolkit/application.h"
#include "toolkit/label.h"
#include "toolkit/scroll_view.h"

namespace window {

// Queues, without waiting, a function that adds s to the end of lbl's text, redraws lbl and
// scrolls to the end of the log. Once the window has closed the function is dropped. The
// caller's cost is a copy of s into a buffer the queue reuses: consecutive appends to the
// same label join into entries of about RunQueue::kJoinedTextBytes, each one append on the UI
// thread. continued, relative to s, names the lines of s that continue a piece
// (Label::appendText); it goes beside s.
void appendLogSafely(toolkit::Application& app, toolkit::ScrollView& scroll, toolkit::Label& lbl,
                     std::string_view s, std::span<const base::ByteRange> continued = {});

}  // namespace window
