// The log's rows in the real fonts: every script is drawn without the missing-glyph box, no
// row is drawn wider than the wrap width, no grapheme cluster is split, and right-to-left
// rows stay left-aligned.

#include <gtest/gtest.h>

#include <QPainterPath>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "tests/toolkit/fonts/font_packages.h"
#include "toolkit/fonts/font_wrapper.h"
#include "toolkit/fonts/fonts.h"
#include "toolkit/fonts/shaped_line.h"
#include "toolkit/text/char_classes.h"
#include "toolkit/text/log_text.h"

namespace toolkit {
namespace {

struct Script {
  const char* name;
  std::string text;
};

constexpr const char* kNoEmojiFont = "no colour emoji font (Debian package fonts-noto-color-emoji)";

const std::vector<Script>& scripts() {
  static const std::vector<Script> all = {
      {"Latin", "Hello, w\u00f6rld \u2014 \u00c6\u00d8\u00c5 stra\u00dfe fi fl AV To"},
      {"Cyrillic and Greek",
       "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440 "
       "\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1"},
      {"Chinese and Japanese", "\u6f22\u5b57\u3068\u4eee\u540d\u3001\u4e2d\u6587\u3002"},
      {"Hangul", "\uc548\ub155\ud558\uc138\uc694 \ud55c\uad6d\uc5b4"},
      {"Arabic with a mark",
       "\u0645\u064e\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627"
       "\u0644\u0645"},
      {"Hebrew", "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"},
      {"Devanagari", "\u0928\u092e\u0938\u094d\u0924\u0947 \u0926\u0941\u0928\u093f\u092f\u093e"},
      {"Thaana", "\u078b\u07a8\u0788\u07ac\u0780\u07a8 \u0783\u07a7\u0787\u07b0\u0796\u07ac"},
      {"Ideographs beyond 16 bits", "\U00020BB7\u91ce\u5bb6 \U0002A6B2\U00020000"},
      {"Thai", "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e0a\u0e32\u0e27\u0e42\u0e25\u0e01"},
      {"Emoji with joiners and a skin tone",
       "\U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F44D\U0001F3FD"},
      {"A flag", "\U0001F1E9\U0001F1EA \U0001F1EF\U0001F1F5"},
      {"Beyond 16 bits", "\U0001F600\U0001F389"},
  };
  return all;
}

// Where each glyph ends, as drawn: its position and its advance in its own font.
double drawnWidth(const QList<QGlyphRun>& runs) {
  double right = 0;
  for (const QGlyphRun& run : runs) {
    QList<QPointF> advances = run.rawFont().advancesForGlyphIndexes(run.glyphIndexes());
    for (qsizetype i = 0; i < run.glyphIndexes().size(); ++i)
      right = std::max(right, run.positions()[i].x() + advances[i].x());
  }
  return right;
}

// Whether each character of the row, but spaces, marks and controls, is in one of the fonts
// its glyphs are drawn from: Qt draws boxes from a font that lacks them.
bool drawnFromTheirFonts(const QList<QGlyphRun>& runs, std::string_view text,
                         const LogText::RowView& row) {
  const QString chars = QString::fromUtf8(text.data() + row.row.begin,
                                          static_cast<qsizetype>(row.row.end - row.row.begin));
  for (char32_t c : chars.toUcs4()) {
    const QChar::Category category = QChar::category(c);
    if (category == QChar::Separator_Space || category == QChar::Mark_NonSpacing ||
        category == QChar::Mark_Enclosing || category == QChar::Other_Format ||
        category == QChar::Other_Control)
      continue;
    // Qt's engine of boxes passes for a font with every character, but has no tables.
    bool found = false;
    for (const QGlyphRun& run : runs) {
      found = found || (run.rawFont().isValid() && !run.rawFont().fontTable("cmap").isEmpty() &&
                        run.rawFont().supportsCharacter(c));
    }
    if (!found) return false;
  }
  return true;
}

std::vector<LogText::RowView> exactRows(LogText& text) {
  text.finishWrapping();
  while (text.makeExact(0, text.rowCount()) != 0) {
  }
  std::vector<LogText::RowView> rows;
  text.forEachRow(0, text.rowCount(), [&](const LogText::RowView& r) { rows.push_back(r); });
  return rows;
}

TEST(TextFont, EveryScriptIsDrawnWithoutTheMissingGlyphBox) {
  FontWrapper fonts;
  std::string undrawable;  // the scripts that no installed font has, with their packages
  for (const Script& script : scripts()) {
    if (std::string packages = fonttest::missingFontPackages(script.text); !packages.empty()) {
      undrawable += (undrawable.empty() ? "" : ", ") + std::string(script.name) + " (Debian " +
                    (packages.find(',') == std::string::npos ? "package " : "packages ") +
                    packages + ")";
      continue;
    }
    LogText text;
    text.setLayout(&fonts, 1000);
    text.append(script.text);
    for (const LogText::RowView& row : exactRows(text)) {
      QList<QGlyphRun> runs = fonts.glyphRuns(text.text(), row);
      ASSERT_FALSE(runs.isEmpty()) << script.name;
      EXPECT_TRUE(drawnFromTheirFonts(runs, text.text(), row)) << script.name << " has boxes";
      // Glyph 0 is the box a font draws for a character it lacks: each cluster is looked up
      // in the font it is drawn with.
      for (const QGlyphRun& run : runs) {
        // A font Qt could not use for the script draws boxes from a font that is no font, or
        // from one that does not have the characters.
        ASSERT_TRUE(run.rawFont().isValid()) << script.name;
        for (quint32 glyph : run.glyphIndexes()) {
          EXPECT_NE(glyph, 0u) << script.name << " in " << run.rawFont().familyName().toStdString();
        }
      }
    }
  }
  // Every other script has been drawn (a failure above still fails the test).
  if (!undrawable.empty()) GTEST_SKIP() << "no installed font draws " << undrawable;
}

TEST(TextFont, RowsFitTheWidthKeepClustersWholeAndStayLeftAligned) {
  FontWrapper fonts;
  for (const Script& script : scripts()) {
    const std::string line = script.text + " " + script.text + " " + script.text;
    const QString whole = QString::fromUtf8(line);
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, whole);
    for (float width : {30.0f, 75.0f, 140.0f, 260.0f}) {
      LogText text;
      text.setLayout(&fonts, width);
      text.append(line);
      std::string joined;
      for (const LogText::RowView& row : exactRows(text)) {
        std::string_view rowText(line.data() + row.row.begin, row.row.end - row.row.begin);
        joined.append(rowText);
        clusters.setPosition(
            static_cast<qsizetype>(QString::fromUtf8(line.data(), row.row.begin).size()));
        EXPECT_TRUE(clusters.isAtBoundary()) << script.name << " splits at " << row.row.begin;
        QList<QGlyphRun> runs = fonts.glyphRuns(line, row);
        const bool oneCluster =
            clusters.toNextBoundary() ==
            QString::fromUtf8(line.data(), static_cast<qsizetype>(row.row.end)).size();
        if (!oneCluster) {
          EXPECT_LE(drawnWidth(runs), width + 0.01)
              << script.name << " at " << width << ": " << rowText;
        }
        double left = 1e9;
        for (const QGlyphRun& run : runs) {
          for (const QPointF& p : run.positions()) left = std::min(left, p.x());
        }
        if (!runs.isEmpty()) {
          EXPECT_LT(left, 3) << script.name << ": " << rowText;
        }
      }
      // The rows are the line in order, less the one white space at each break.
      std::string spaceless = line;
      std::erase(spaceless, ' ');
      std::erase(joined, ' ');
      EXPECT_EQ(joined, spaceless) << script.name;
    }
  }
}

// The glyphs one layout of the whole line draws for the characters [from, to) (UTF-16), and
// the width they take there (the runs' widths added: in a line of both directions they need
// not stand side by side).
struct Drawn {
  std::vector<quint32> glyphs;  // sorted: the forms, whatever the order
  double width = 0;
};
Drawn asInOneLayout(const QTextLayout& layout, int from, int to) {
  Drawn d;
  for (const QGlyphRun& run : layout.lineAt(0).glyphRuns(from, to - from)) {
    const QList<QPointF> advances = run.rawFont().advancesForGlyphIndexes(run.glyphIndexes());
    double left = 1e9;
    double right = -1e9;
    for (qsizetype i = 0; i < run.glyphIndexes().size(); ++i) {
      d.glyphs.push_back(run.glyphIndexes()[i]);
      left = std::min(left, run.positions()[i].x());
      right = std::max(right, run.positions()[i].x() + advances[i].x());
    }
    if (right > left) d.width += right - left;
  }
  std::sort(d.glyphs.begin(), d.glyphs.end());
  return d;
}

// Letters cut apart by a row break keep the forms they have in the line: rows cut inside a
// word, and a word longer than the chunks a line is shaped in, draw the glyphs that one layout
// of the line draws for their letters, at its widths, so every row is as full as it can be.
TEST(TextFont, RowsCutInsideAWordKeepItsLettersJoined) {
  FontWrapper fonts;
  std::string word;  // 1,600 letters, 3,200 bytes: shaped in two chunks, cut into many rows
  const char32_t letters[] = {0x0628, 0x062A, 0x0633, 0x0645, 0x0644, 0x0627,
                              0x0639, 0x0647, 0x0641, 0x0643, 0x062F, 0x064A};
  for (int i = 0; i < 1600; ++i) base::appendUtf8(word, letters[(i * 7 + i / 5) % 12]);
  std::string words;
  std::string zeroWidthAfterSpaces;
  for (int i = 0; i < 40; ++i) {
    words += "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 ";
    zeroWidthAfterSpaces += "\u0645\u0631\u062d\u0628\u0627 \u200b";
  }
  struct Case {
    const char* name;
    std::string line;
    float width;
    bool atSpaces = false;  // every row but the last ends at a white space
  };
  const std::vector<Case> cases = {
      {"one long word", word, 300},
      {"one long word, narrow", word, 41},
      {"words", words, 200, true},
      {"words, each space before a zero-width space", zeroWidthAfterSpaces, 200, true},
      {"a word among Latin", "see " + word.substr(0, 600) + " now", 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString whole = QString::fromStdString(c.line);
    QTextLayout layout(whole, textFont());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(lineDirection(c.line, 0, c.line.size()));
    layout.setTextOption(option);
    layout.beginLayout();
    layout.createLine().setLineWidth(1e6);
    layout.endLayout();
    auto unitOf = [&](size_t byte) {
      return static_cast<int>(
          QString::fromUtf8(c.line.data(), static_cast<qsizetype>(byte)).size());
    };
    LogText text;
    text.setLayout(&fonts, c.width);
    text.append(c.line);
    const std::vector<LogText::RowView> rows = exactRows(text);
    ASSERT_GT(rows.size(), 3u);
    for (size_t r = 0; r < rows.size(); ++r) {
      const Row row = rows[r].row;
      const Drawn expected = asInOneLayout(layout, unitOf(row.begin), unitOf(row.end));
      Drawn drawn;
      const QList<QGlyphRun> runs = fonts.glyphRuns(c.line, rows[r]);
      for (const QGlyphRun& run : runs) {
        for (quint32 g : run.glyphIndexes()) drawn.glyphs.push_back(g);
      }
      std::sort(drawn.glyphs.begin(), drawn.glyphs.end());
      EXPECT_EQ(drawn.glyphs, expected.glyphs) << "row " << r << " at byte " << row.begin;
      EXPECT_NEAR(drawnWidth(runs), expected.width, 0.01) << "row " << r;
      if (c.atSpaces && r + 1 < rows.size()) {
        EXPECT_EQ(c.line[row.end], ' ') << "row " << r;
      }
      // Within the word, the next row's first letter would not have fitted.
      if (r + 1 < rows.size() && rows[r + 1].row.begin == row.end) {
        const size_t next = rows[r + 1].row.begin;
        EXPECT_GT(asInOneLayout(layout, unitOf(row.begin), unitOf(next) + 1).width, c.width)
            << "row " << r;
      }
    }
  }
}

TEST(TextFont, AnEmojiSequenceWithSelectorsIsOneGlyph) {
  if (!haveEmojiFont()) GTEST_SKIP() << kNoEmojiFont;
  FontWrapper fonts;
  for (const std::string& sequence : {
           std::string(
               "\U0001F3F3\uFE0F\u200D\U0001F308"),  // white flag, selector, joiner, rainbow
           std::string("1\uFE0F\u20E3"),             // a keycap
           std::string("call #\uFE0F\u20E3 now"),    // a keycap among words
       }) {
    LogText text;
    text.setLayout(&fonts, 1000);
    text.append(sequence);
    std::vector<LogText::RowView> rows = exactRows(text);
    ASSERT_EQ(rows.size(), 1u);
    size_t glyphs = 0;
    for (const QGlyphRun& run : fonts.glyphRuns(sequence, rows[0])) {
      if (run.rawFont().familyName() == emojiFont().family()) glyphs += run.glyphIndexes().size();
    }
    EXPECT_EQ(glyphs, 1u) << sequence;
  }
}

// The glyphs of the emoji font where Qt puts them when it lays the line out itself, each
// cluster of emoji in that font, and the line's width: the reference for emoji drawn from the
// store of clusters laid out once.
struct Placed {
  quint32 glyph;
  double x;
};
std::vector<Placed> emojiGlyphsAsQtLaysThemOut(const QString& line, Qt::LayoutDirection direction,
                                               double* width) {
  QTextLayout layout(line, textFont());
  QList<QTextLayout::FormatRange> formats;
  QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, line);
  for (qsizetype from = 0, at = clusters.toNextBoundary(); at > 0;
       from = at, at = clusters.toNextBoundary()) {
    if (!isEmojiCluster(line.mid(from, at - from).toStdString())) continue;
    QTextLayout::FormatRange range;
    range.start = static_cast<int>(from);
    range.length = static_cast<int>(at - from);
    range.format.setFont(emojiFont());
    formats.append(range);
  }
  layout.setFormats(formats);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  option.setTextDirection(direction);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine row = layout.createLine();
  row.setLineWidth(1e6);
  layout.endLayout();
  *width = std::max(row.naturalTextWidth(), row.horizontalAdvance());
  std::vector<Placed> placed;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    if (run.rawFont().familyName() != emojiFont().family()) continue;
    for (qsizetype i = 0; i < run.glyphIndexes().size(); ++i)
      placed.push_back({run.glyphIndexes()[i], run.positions()[i].x()});
  }
  return placed;
}

TEST(TextFont, EmojiStandWhereQtWouldLayThemOut) {
  if (!haveEmojiFont()) GTEST_SKIP() << kNoEmojiFont;
  FontWrapper fonts;
  struct Case {
    const char* name;
    std::string line;
    Qt::LayoutDirection direction;
  };
  const std::vector<Case> cases = {
      {"between words", "ab \U0001F600 cd\U0001F389ef", Qt::LeftToRight},
      {"first and last", "\U0001F44D\U0001F3FD middle \U0001F468\u200d\U0001F469\u200d\U0001F467",
       Qt::LeftToRight},
      {"side by side", "\U0001F600\U0001F389\U0001F44B\U0001F3FB", Qt::LeftToRight},
      {"in Arabic", "\u0645\u0631\u062d\u0628\u0627 \U0001F600 \u0633\u0644\u0627\u0645",
       Qt::RightToLeft},
      {"a flag in Hebrew", "\u05e9\u05dc\u05d5\u05dd \U0001F1EF\U0001F1F5 \u05e2\u05d5\u05dc\u05dd",
       Qt::RightToLeft},
      {"a flag and Latin in Hebrew", "\u05e9\u05dc\u05d5\u05dd abc \U0001F1E9\U0001F1EA",
       Qt::RightToLeft},
      {"a heart with its selector in Arabic", "\u0633\u0644\u0627\u0645\u2764\ufe0f",
       Qt::RightToLeft},
  };
  for (const Case& c : cases) {
    double width = 0;
    const std::vector<Placed> expected =
        emojiGlyphsAsQtLaysThemOut(QString::fromStdString(c.line), c.direction, &width);
    ASSERT_FALSE(expected.empty()) << c.name;
    LogText text;
    text.setLayout(&fonts, 10000);
    text.append(c.line);
    std::vector<LogText::RowView> rows = exactRows(text);
    ASSERT_EQ(rows.size(), 1u) << c.name;
    std::vector<Placed> drawn;
    for (const QGlyphRun& run : fonts.glyphRuns(c.line, rows[0])) {
      if (run.rawFont().familyName() != emojiFont().family()) continue;
      for (qsizetype i = 0; i < run.glyphIndexes().size(); ++i)
        drawn.push_back({run.glyphIndexes()[i], run.positions()[i].x()});
    }
    auto byX = [](const Placed& a, const Placed& b) { return a.x < b.x; };
    std::sort(drawn.begin(), drawn.end(), byX);
    std::vector<Placed> sorted = expected;
    std::sort(sorted.begin(), sorted.end(), byX);
    ASSERT_EQ(drawn.size(), sorted.size()) << c.name;
    for (size_t i = 0; i < drawn.size(); ++i) {
      EXPECT_EQ(drawn[i].glyph, sorted[i].glyph) << c.name << " glyph " << i;
      EXPECT_NEAR(drawn[i].x, sorted[i].x, 0.01) << c.name << " glyph " << i;
    }
    // The line fits a width of exactly the width it is drawn at, and wraps a pixel less.
    width = drawnWidth(fonts.glyphRuns(c.line, rows[0]));
    LogText fitting;
    fitting.setLayout(&fonts, static_cast<float>(width + 0.01));
    fitting.append(c.line);
    EXPECT_EQ(exactRows(fitting).size(), 1u) << c.name << " at " << width;
    fitting.setLayout(&fonts, static_cast<float>(width - 1));
    EXPECT_GT(exactRows(fitting).size(), 1u) << c.name << " at " << width - 1;
  }
}

TEST(TextFont, PlainLinesAreMeasuredFromTheAdvancesTheyAreDrawnAt) {
  FontWrapper fonts;
  const std::string line = "AVA To Ty fi fl \u00e9t\u00e9 \u4e2d\u6587 \uc548\ub155 www";
  LogText text;
  text.setLayout(&fonts, 10000);
  text.append(line);
  std::vector<LogText::RowView> rows = exactRows(text);
  ASSERT_EQ(rows.size(), 1u);
  // The width at which the line just fits is the width it is drawn at: a pixel less wraps.
  double drawn = drawnWidth(fonts.glyphRuns(line, rows[0]));
  LogText narrower;
  narrower.setLayout(&fonts, static_cast<float>(drawn));
  narrower.append(line);
  EXPECT_EQ(exactRows(narrower).size(), 1u);
  narrower.setLayout(&fonts, static_cast<float>(drawn - 1));
  EXPECT_GT(exactRows(narrower).size(), 1u);
}

}  // namespace
}  // namespace toolkit

namespace toolkit {
namespace {

// Where a byte is drawn (highlights, underlines) and the byte under a point (links) agree with
// the glyphs drawRow draws: a row's characters span its glyphs, the last of a line stands
// where it is drawn in either direction, and in left-to-right rows the
// middle of each cluster gives back the byte it starts at.
TEST(TextFont, TheXOfABytePutsItWhereItsGlyphsAreDrawn) {
  FontWrapper fonts;
  for (const Script& script : scripts()) {
    SCOPED_TRACE(script.name);
    const std::string line = script.text + " x";
    LogText text;
    text.setLayout(&fonts, 100000);
    text.append(line);
    const std::vector<LogText::RowView> rows = exactRows(text);
    ASSERT_EQ(rows.size(), 1u);
    const LogText::RowView& row = rows[0];
    const double drawn = drawnWidth(fonts.glyphRuns(line, row));
    const auto [a, b] = fonts.spanX(line, row, row.row.begin, row.row.end);
    EXPECT_NEAR(a, 0, 1.5);
    // Qt's own glyphs of a row may end a few pixels past those drawn in the band (a mark's
    // advance); a highlight that wide still covers the text and no more than a space beside it.
    EXPECT_NEAR(b, drawn, 4);
    // The " x" that ends the line stands on its own, at the left of a right-to-left row.
    const auto [xa, xb] = fonts.spanX(line, row, line.size() - 1, line.size());
    EXPECT_GT(xb - xa, 3);
    EXPECT_NEAR(row.kind == FontWrapper::kShapedRightToLeft ? xa : xb,
                row.kind == FontWrapper::kShapedRightToLeft ? 0 : drawn, 1.5);
    // Shaped rows may join clusters into one glyph, whose middle is no cluster's.
    if (row.kind >= FontWrapper::kShapedLeftToRight) continue;
    const QString whole = QString::fromUtf8(line);
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, whole);
    std::vector<size_t> starts;  // in bytes
    for (qsizetype u = 0; u < whole.size(); u = clusters.toNextBoundary())
      starts.push_back(static_cast<size_t>(whole.left(u).toUtf8().size()));
    starts.push_back(line.size());
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
      const double left = fonts.xOf(line, row, starts[k]);
      const double right = fonts.xOf(line, row, starts[k + 1]);
      EXPECT_LE(left, right + 0.01) << "at byte " << starts[k];
      if (right - left < 1) continue;
      EXPECT_EQ(fonts.byteAt(line, row, (left + right) / 2), starts[k]) << "at byte " << starts[k];
    }
    EXPECT_EQ(fonts.byteAt(line, row, drawn + 5), row.row.end);
  }
}

}  // namespace
}  // namespace toolkit
