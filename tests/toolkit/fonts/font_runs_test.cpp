// A cluster laid out run by run in the fonts of its characters is the cluster Qt lays out:
// the same glyphs of the same fonts at the same places, and the same advance.

#include <gtest/gtest.h>

#include <QRawFont>
#include <algorithm>
#include <tuple>
#include <vector>

#include "toolkit/fonts/font_runs.h"
#include "toolkit/fonts/fonts.h"

namespace toolkit {
namespace {

// Each glyph as (font, x, y, index), in an order that does not depend on how runs are cut.
std::vector<std::tuple<QString, double, double, quint32>> glyphsOf(const FontRuns::Laid& laid) {
  std::vector<std::tuple<QString, double, double, quint32>> all;
  for (const QGlyphRun& run : laid.runs) {
    const QString font = run.rawFont().familyName() + " " + run.rawFont().styleName();
    for (qsizetype i = 0; i < run.glyphIndexes().size(); ++i)
      all.emplace_back(font, run.positions()[i].x(), run.positions()[i].y(), run.glyphIndexes()[i]);
  }
  std::sort(all.begin(), all.end());
  return all;
}

TEST(FontRuns, LayOutClustersAsQtDoes) {
  struct Case {
    const char* name;
    const char16_t* cluster;
    bool inRuns;  // laid out run by run (else: left to Qt)
  };
  const Case cases[] = {
      {"jamo L V T", u"\u1100\u1161\u11A8", true},
      {"jamo L V", u"\u1112\u1175", true},
      {"jamo of two fonts", u"\u1100\u1161", true},
      {"ideograph and a mark of no script", u"\u4E00\u0301", false},
      {"syllable and a mark of no script", u"\uAC00\u0323", false},
      {"Thai consonant, vowel, tone", u"\u0E01\u0E34\u0E48", true},
      {"letter and an enclosing circle", u"e\u20DD", false},
      {"the text font's own letter and marks", u"a\u0301\u0316", false},
      {"a joiner", u"\u1100\u200D\u1161", false},
      {"a variation selector", u"\u4E00\uFE00", false},
      {"a noncharacter", u"\uFFFF", false},
  };
  const QFont font = textFont(14);
  FontRuns runs(font);
  int inRuns = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString cluster = QString::fromUtf16(c.cluster);
    FontRuns::Laid laid;
    const bool laidInRuns = runs.layOut(cluster, laid);
    if (!c.inRuns) {
      EXPECT_FALSE(laidInRuns);
      continue;
    }
    // A character no installed font has is left to Qt.
    if (!laidInRuns) continue;
    ++inRuns;
    const FontRuns::Laid qt = FontRuns::alone(cluster, font);
    EXPECT_EQ(laid.advance, qt.advance);
    EXPECT_EQ(glyphsOf(laid), glyphsOf(qt));
    // Laid out again, from what it keeps.
    FontRuns::Laid again;
    ASSERT_TRUE(runs.layOut(cluster, again));
    EXPECT_EQ(glyphsOf(again), glyphsOf(qt));
  }
  if (inRuns == 0) GTEST_SKIP() << "no installed font has these characters";
}

}  // namespace
}  // namespace toolkit
