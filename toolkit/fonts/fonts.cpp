/*
 * Asks fontconfig which fonts to use and hands the answers on as Qt fonts, family names and file
 * paths. The colour emoji match is looked up once and shared by the three emoji functions, so the
 * family and the file come from the same match. The search for a font covering a character is run
 * afresh at each call.
 */
#include "toolkit/fonts/fonts.h"

#include <fontconfig/fontconfig.h>

#include <QStringList>

namespace toolkit {

namespace {

// The family and the file that fontconfig gives for "emoji" when that font is a colour one.
struct ColourEmoji {
  // Empty means that no colour font was found; it can be set while the file's path is still empty.
  QString family;
  FontFile file;
};

const ColourEmoji& colourEmoji() {
  // Found on the first call and kept until the program ends, so a later change of the desktop's
  // fonts is not seen.
  static const ColourEmoji found = [] {
    ColourEmoji e;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("emoji"));
    if (pattern == nullptr) return e;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcBool colour = FcFalse;
    FcChar8* family = nullptr;
    FcChar8* path = nullptr;
    int index = 0;
    // fontconfig gives its nearest font even when none is a colour one, so the match counts only
    // if it says it has colour.
    if (match != nullptr && FcPatternGetBool(match, FC_COLOR, 0, &colour) == FcResultMatch &&
        colour && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch) {
      // The strings belong to the match, so they are copied before it is destroyed.
      e.family = QString::fromUtf8(reinterpret_cast<const char*>(family));
      if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
        e.file.path = QString::fromUtf8(reinterpret_cast<const char*>(path));
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) e.file.index = index;
      }
    }
    if (match != nullptr) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return e;
  }();
  return found;
}

QString colourEmojiFamily() { return colourEmoji().family; }

}  // namespace

QFont textFont(float size) {
  QFont font(QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setWeight(QFont::Normal);
  font.setStyle(QFont::StyleNormal);
  // The fraction is cut off: 14.9 gives 14 pixels.
  font.setPixelSize(static_cast<int>(size));
  return font;
}

bool haveEmojiFont() { return !colourEmojiFamily().isEmpty(); }

QFont emojiFont(float size) {
  QFont font = textFont(size);
  if (haveEmojiFont()) font.setFamilies(QStringList{colourEmojiFamily()});
  return font;
}

FontFile emojiFontFile() { return colourEmoji().file; }

QString fontFileCovering(char32_t c) {
  QString file;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  if (pattern == nullptr) return file;
  FcCharSet* charset = FcCharSetCreate();
  FcCharSetAddChar(charset, static_cast<FcChar32>(c));
  FcPatternAddCharSet(pattern, FC_CHARSET, charset);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcCharSet* has = nullptr;
  FcChar8* path = nullptr;
  // The best match may still lack c, so its own character set is asked before its file is taken.
  if (match != nullptr && FcPatternGetCharSet(match, FC_CHARSET, 0, &has) == FcResultMatch &&
      FcCharSetHasChar(has, static_cast<FcChar32>(c)) &&
      FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
    file = QString::fromUtf8(reinterpret_cast<const char*>(path));
  }
  if (match != nullptr) FcPatternDestroy(match);
  // The pattern holds its own reference to the set; this gives up ours.
  FcCharSetDestroy(charset);
  FcPatternDestroy(pattern);
  return file;
}

}  // namespace toolkit
