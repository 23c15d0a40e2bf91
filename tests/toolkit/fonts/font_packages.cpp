/*
 * Takes a text apart into code points, drops those that draw nothing, asks fontconfig whether an
 * installed font covers each of the rest, and maps the uncovered ones by code range to package
 * names.
 */
#include "tests/toolkit/fonts/font_packages.h"

#include <fontconfig/fontconfig.h>

#include <QChar>
#include <QList>
#include <QString>
#include <map>
#include <set>

namespace fonttest {

namespace {

// Lists the fonts whose character set contains c; one is enough. Answers are kept until the
// process ends, so a font installed meanwhile goes unnoticed.
bool someFontHas(char32_t c) {
  static std::map<char32_t, bool> known;
  if (auto it = known.find(c); it != known.end()) return it->second;
  FcPattern* pattern = FcPatternCreate();
  FcCharSet* chars = FcCharSetCreate();
  FcCharSetAddChar(chars, c);
  FcPatternAddCharSet(pattern, FC_CHARSET, chars);
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  const bool has = fonts != nullptr && fonts->nfont > 0;
  if (fonts != nullptr) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcCharSetDestroy(chars);
  FcPatternDestroy(pattern);
  return known[c] = has;
}

// Variation selectors count as nonspacing marks, so the categories miss them and their ranges are
// tested too.
bool needsNoGlyph(char32_t c) {
  const QChar::Category category = QChar::category(c);
  return category == QChar::Separator_Space || category == QChar::Other_Format ||
         category == QChar::Other_Control || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xE0100 && c <= 0xE01EF);
}

// The package of the fonts that the client is installed with for c.
const char* packageFor(char32_t c) {
  const bool emoji = (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) ||
                     c == 0x20E3 || (c >= 0xE0020 && c <= 0xE007F);
  if (emoji) return "fonts-noto-color-emoji";
  if (c >= 0x20000 && c <= 0x3FFFF) return "fonts-hanazono";  // ideographs beyond 16 bits
  const bool cjk = (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) ||
                   (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
                   (c >= 0xFF00 && c <= 0xFFEF);
  if (cjk) return "fonts-wqy-microhei";
  return "fonts-noto-core";
}

}  // namespace

std::string missingFontPackages(const std::string& text) {
  // The set names each package once, in alphabetical order: U+6F22 and U+1F600, both lacking, give
  // "fonts-noto-color-emoji, fonts-wqy-microhei". The script test looks for the comma to choose
  // between "package" and "packages".
  std::set<std::string> packages;
  // Code points, not UTF-16 units, so that U+20BB7 is looked up whole instead of as two
  // surrogates.
  for (char32_t c : QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUcs4()) {
    if (!needsNoGlyph(c) && !someFontHas(c)) packages.insert(packageFor(c));
  }
  std::string line;
  for (const std::string& p : packages) line += (line.empty() ? "" : ", ") + p;
  return line;
}

}  // namespace fonttest
