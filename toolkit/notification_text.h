#pragma once

// The body of a desktop notification for a line of the log: what a notification server is
// given, whatever the line holds.

#include <QString>
#include <cstddef>
#include <string_view>

namespace toolkit {

// How many grapheme clusters of the line a body keeps.
inline constexpr size_t kNotificationClusters = 200;
// How many bytes of the line are looked at, so that a huge line costs the UI thread no more
// than a short one: 200 clusters fit unless they average over 300 bytes. A caller may keep
// only this many bytes and one more of a line.
inline constexpr size_t kNotificationLineBytes = 64 * 1024;

// The line (UTF-8) as a notification's body: controls (C0, DEL and C1) shown as U+FFFD, the
// bidirectional embeddings and overrides as isolates, as the log draws them
// (toolkit/text/bidi_state.h), and the isolates left open closed at its end; cut after
// kNotificationClusters grapheme clusters (or kNotificationLineBytes bytes; the direction
// controls count for nothing) with "…" added; then, when more lines came
// with it, a line "and N more". With markup (the server lists "body-markup"), "&", "<" and ">"
// are escaped, since the server would read them as markup; without it they are left alone,
// since the server shows them as they are.
QString notificationBody(std::string_view line, size_t more, bool markup);

}  // namespace toolkit
