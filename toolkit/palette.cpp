#include "toolkit/palette.h"

#include <QApplication>

namespace toolkit {

namespace {

// The UI thread's: the scheme that the application's palette is of.
ColorScheme gScheme = ColorScheme::dark;

}  // namespace

QPalette paletteFor(ColorScheme scheme) {
  const SchemeColours& c = schemeColours(scheme);
  const QColor background = QColor::fromRgba(c.background);
  const QColor foreground = QColor::fromRgba(c.foreground);
  const QColor input = QColor::fromRgba(c.inputBackground);
  const QColor disabled = QColor::fromRgba(c.disabledText);
  QPalette p;
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const QColor text = group == QPalette::Disabled ? disabled : foreground;
    p.setColor(group, QPalette::Window, background);
    p.setColor(group, QPalette::WindowText, text);
    p.setColor(group, QPalette::Base, input);
    p.setColor(group, QPalette::AlternateBase, input);
    p.setColor(group, QPalette::Text, text);
    p.setColor(group, QPalette::PlaceholderText, disabled);
    p.setColor(group, QPalette::Button, input);
    p.setColor(group, QPalette::ButtonText, text);
    p.setColor(group, QPalette::BrightText, foreground);
    p.setColor(group, QPalette::ToolTipBase, input);
    p.setColor(group, QPalette::ToolTipText, foreground);
    p.setColor(group, QPalette::Highlight, QColor::fromRgba(c.selection));
    p.setColor(group, QPalette::HighlightedText, QColor::fromRgba(c.selectionText));
    // The style draws bevels, separators and the etched shadow of disabled text from these:
    // left to Qt's defaults, they are white and would outshine the text.
    p.setColor(group, QPalette::Light, input.lighter(125));
    p.setColor(group, QPalette::Midlight, input.lighter(110));
    p.setColor(group, QPalette::Mid, input.darker(130));
    p.setColor(group, QPalette::Dark, input.darker(160));
    p.setColor(group, QPalette::Shadow, input.darker(200));
  }
  return p;
}

void applyColorScheme(ColorScheme scheme) {
  gScheme = scheme;
  QApplication::setPalette(paletteFor(scheme));
}

const SchemeColours& currentColours() { return schemeColours(gScheme); }

}  // namespace toolkit
