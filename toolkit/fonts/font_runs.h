#pragma once

// A cluster of the text font laid out as Qt lays it out, without Qt's search for a font for
// each of its characters. Qt gives each character the first font of its fallback list that
// has it, and shapes each run of characters of one font alone, with nothing of the text
// around it; finding the font costs a few microseconds a character for characters far down
// the list (Hangul jamo: 34 us a syllable, against 4 for an ideograph). Here each
// character's font is found once, each run of one font is laid out in that font alone, and a
// run of one character is laid out once: a syllable of three jamo costs three look-ups. Only
// clusters of one script, and characters of that script, are laid out so: Qt finds the fonts
// of a run in its script's own list.

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QString>
#include <cstdint>
#include <vector>

namespace toolkit {

class FontRuns {
 public:
  explicit FontRuns(const QFont& text);

  struct Laid {
    double advance = 0;
    QList<QGlyphRun> runs;  // with the left end of their baseline at 0, 0
  };
  // cluster laid out so; false when it is not of one script, when one of its characters takes
  // its font from the characters around it (joiners, selectors and other format characters)
  // or has no glyph of its own, which Qt lays out with their neighbours, and when all of it is
  // in the text font's own face, which Qt lays out as cheaply.
  bool layOut(const QString& cluster, Laid& laid);

  // text laid out alone by Qt in font, on a single line, the baseline at 0.
  static Laid alone(const QString& text, const QFont& font);

 private:
  static constexpr int16_t kUnknown = -2;
  static constexpr int16_t kWithNeighbours = -1;
  int16_t fontOf(char32_t c);

  QFont text_;
  std::vector<QFont> fonts_;           // each one face, without fallback
  QHash<char32_t, int16_t> charFont_;  // into fonts_, or kWithNeighbours
  QHash<char32_t, Laid> single_;       // runs of one character
  int16_t primary_ = kUnknown;         // the text font's own face
};

}  // namespace toolkit
