// Both colour schemes as drawn, on Qt's offscreen platform: the log's, the entry's and the
// context menu's enabled text reaches a contrast of 4.5:1 against what it is drawn on, the
// menu's disabled items are dimmer than its enabled ones and reach 3:1, as the scroll bar's
// thumb does.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <map>

#include "toolkit/entry.h"
#include "toolkit/entry_field.h"
#include "toolkit/label.h"
#include "toolkit/palette.h"
#include "toolkit/scroll_view.h"
#include "toolkit/theme.h"

namespace toolkit {
namespace {

// WCAG's relative luminance and contrast ratio.
double luminance(QRgb c) {
  auto channel = [](int v) {
    double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}
double contrast(QRgb a, QRgb b) {
  double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// In a rectangle of an image with text drawn on a plain background: the background is its
// most common colour, and the text's colour is the one farthest from it (the cores of the
// glyphs' strokes, where anti-aliasing leaves the pen's own colour).
struct Drawn {
  QRgb background;
  QRgb farthest;
  double contrast;
};
Drawn drawnOn(const QImage& image, const QRect& rect) {
  std::map<QRgb, int> counts;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000];
  Drawn d{};
  d.background = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                   return a.second < b.second;
                 })->first;
  d.farthest = d.background;
  d.contrast = 1;
  for (const auto& [colour, n] : counts) {
    if (contrast(colour, d.background) > d.contrast) {
      d.contrast = contrast(colour, d.background);
      d.farthest = colour;
    }
  }
  return d;
}
double textContrast(const QImage& image, const QRect& rect) {
  return drawnOn(image, rect).contrast;
}

class Palettes : public testing::TestWithParam<ColorScheme> {
 protected:
  void SetUp() override { applyColorScheme(GetParam()); }
  void TearDown() override { applyColorScheme(ColorScheme::dark); }
};

TEST_P(Palettes, TheLogAndTheEntryReachTheContrastOfAA) {
  Label label;
  label.setWrapping(true);
  ScrollView scroll(&label);
  Entry entry;
  QWidget top;
  scroll.qwidget()->setParent(&top);
  entry.qwidget()->setParent(&top);
  scroll.qwidget()->setGeometry(0, 0, 400, 100);
  entry.qwidget()->setGeometry(0, 110, 400, 40);
  top.resize(400, 150);
  label.appendText("The log's text: lIHm\n");
  static_cast<EntryField*>(entry.qwidget())->setText(QStringLiteral("The entry's text: lIHm"));
  top.show();
  QApplication::processEvents();
  const QImage image = top.grab().toImage();
  EXPECT_GE(textContrast(image, QRect(0, 0, 400, 40)), 4.5) << "the log";
  EXPECT_GE(textContrast(image, QRect(0, 110, 400, 40)), 4.5) << "the entry";
}

TEST_P(Palettes, TheMenusDisabledItemsAreDimmerThanItsEnabledOnesAndStillReadable) {
  Entry entry;
  auto* edit = static_cast<EntryField*>(entry.qwidget());
  edit->setText(QStringLiteral("some text"));
  edit->selectAll();
  QApplication::clipboard()->clear();
  // With a selection and nothing to undo, redo or paste, the menu has items of both kinds.
  std::unique_ptr<QMenu> menu(edit->makeContextMenu());
  menu->popup(QPoint(0, 0));
  QApplication::processEvents();
  const QImage image = menu->grab().toImage();
  double leastEnabled = 100, mostDisabled = 0;
  int enabled = 0, disabled = 0;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator() || action->text().isEmpty()) continue;
    SCOPED_TRACE(action->text().toStdString());
    const double c = textContrast(image, menu->actionGeometry(action));
    if (action->isEnabled()) {
      ++enabled;
      EXPECT_GE(c, 4.5);
      leastEnabled = std::min(leastEnabled, c);
    } else {
      ++disabled;
      EXPECT_GE(c, 3.0);
      mostDisabled = std::max(mostDisabled, c);
    }
  }
  ASSERT_GT(enabled, 0);
  ASSERT_GT(disabled, 0);
  EXPECT_LT(mostDisabled, leastEnabled);
  std::printf("enabled >= %.2f, disabled <= %.2f\n", leastEnabled, mostDisabled);
  menu->hide();
}

TEST_P(Palettes, TheScrollBarsThumbStandsOutAndFollowsASwitch) {
  // Made under the other scheme, then switched, as when the desktop's theme changes.
  applyColorScheme(GetParam() == ColorScheme::dark ? ColorScheme::light : ColorScheme::dark);
  Label label;
  label.setWrapping(true);
  ScrollView scroll(&label);
  QWidget top;
  scroll.qwidget()->setParent(&top);
  scroll.qwidget()->setGeometry(0, 0, 400, 100);
  top.resize(400, 100);
  std::string lines;
  for (int i = 0; i < 50; ++i) lines += "a line\n";
  label.appendText(lines);
  top.show();
  QApplication::processEvents();
  applyColorScheme(GetParam());
  QApplication::processEvents();
  const QImage image = top.grab().toImage();
  const Drawn bar =
      drawnOn(image, QRect(400 - units::kScrollBarWidth, 0, units::kScrollBarWidth, 100));
  const SchemeColours& c = schemeColours(GetParam());
  EXPECT_EQ(bar.background | 0xFF000000, c.background | 0xFF000000);
  EXPECT_EQ(bar.farthest, c.scrollThumb) << "the thumb is not in the scheme's colour";
  EXPECT_GE(bar.contrast, 3.0);
  EXPECT_GE(contrast(c.scrollThumbPressed, c.background), contrast(c.scrollThumb, c.background));
}

TEST_P(Palettes, TheFindsHighlightsKeepTheTextReadable) {
  const SchemeColours& c = schemeColours(GetParam());
  EXPECT_GE(contrast(c.foreground, c.findMatch), 4.5);
  EXPECT_GE(contrast(c.foreground, c.findCurrent), 4.5);
  EXPECT_EQ(&currentColours(), &c);
}

INSTANTIATE_TEST_SUITE_P(BothSchemes, Palettes,
                         testing::Values(ColorScheme::dark, ColorScheme::light),
                         [](const auto& param) {
                           return param.param == ColorScheme::dark ? "Dark" : "Light";
                         });

}  // namespace
}  // namespace toolkit
