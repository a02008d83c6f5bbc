/*
 * Turns font tokens into sizes and weights. A token with a text style takes its size from a table
 * and grows with the text scale, one without keeps its fixed size, and an explicit weight wins
 * over the style's own. The macro list of token names is expanded here into a table of names and
 * fonts.
 */
#include "ui/theme/typography.h"

#include <algorithm>
#include <cmath>

namespace varn::ui {

double basePointSize(TextStyle style) {
  switch (style) {
    case TextStyle::largeTitle: return 26;
    case TextStyle::title: return 22;
    case TextStyle::title2: return 17;
    case TextStyle::title3: return 15;
    case TextStyle::headline: return 13;
    case TextStyle::body: return 13;
    case TextStyle::callout: return 12;
    case TextStyle::subheadline: return 11;
    case TextStyle::footnote: return 10;
    case TextStyle::caption: return 10;
    case TextStyle::caption2: return 10;
  }
  return 13;
}

FontWeight baseWeight(TextStyle style) {
  return style == TextStyle::headline ? FontWeight::bold : FontWeight::regular;
}

double pointSize(const FontToken& font, double textScale) {
  if (!font.style) return font.fixedSize;
  // NaN would pass through `clamp` unchanged, so a scale that is not finite counts as 1. For body,
  // a scale of 3 is held at 40/17 and gives about 30.6 points, and 0.1 is raised to 0.5 and gives
  // 6.5.
  const double scale = std::isfinite(textScale) ? std::clamp(textScale, 0.5, maxTextScale) : 1.0;
  return basePointSize(*font.style) * scale;
}

FontWeight weight(const FontToken& font) {
  if (font.weight) return *font.weight;
  return font.style ? baseWeight(*font.style) : FontWeight::regular;
}

FontToken mono(FontToken font) {
  font.design = FontDesign::monospaced;
  return font;
}

FontToken metric(FontToken font) {
  font.monospacedDigits = true;
  return font;
}

namespace typography {
FontToken homeSearchIcon(double size) { return systemFont(size, FontWeight::regular); }
FontToken homeSearchEntryIcon(double size) { return systemFont(size, FontWeight::semibold); }
FontToken homeSearchCloseIcon(double size) { return systemFont(size, FontWeight::medium); }
FontToken toolCardShellBody(double size) { return systemFont(size, FontWeight::regular, FontDesign::monospaced); }
FontToken mdCodeBlockLanguage(double size) { return systemFont(size, FontWeight::medium); }
FontToken mdListMarker(double size) { return systemFont(size); }
}  // namespace typography

std::span<const NamedFontToken> fontTable() {
  using namespace typography;
  // Static, so the returned span stays valid after the call.
  static const NamedFontToken table[] = {
#define VARN_UI_FONT_ENTRY(name, font) {#name, font},
      VARN_UI_FONT_TOKENS(VARN_UI_FONT_ENTRY)
#undef VARN_UI_FONT_ENTRY
  };
  return table;
}

}  // namespace varn::ui
