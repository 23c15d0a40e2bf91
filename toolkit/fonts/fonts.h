#pragma once

// The fonts the window draws with, found through fontconfig.

#include <QFont>
#include <QString>

namespace toolkit {

namespace units {
// The normal text size, in device-independent units.
inline constexpr float kTextSize = 14;
}  // namespace units

// The text font of the log and the entry: the desktop's sans-serif font, regular, 14 units
// (or size, zoomed). Characters it lacks come from fontconfig's fall-back fonts.
QFont textFont(float size = units::kTextSize);

// The colour emoji font at the text font's size, or the text font itself when fontconfig
// knows no colour font for "emoji".
QFont emojiFont(float size = units::kTextSize);
bool haveEmojiFont();

// Where a font is: its file and the index of the face in it.
struct FontFile {
  QString path;
  int index = 0;
};
// The file of the colour emoji font, or an empty path when there is none.
FontFile emojiFontFile();

// The file of the font fontconfig would fall back to for c in the text font, or empty.
QString fontFileCovering(char32_t c);

}  // namespace toolkit
