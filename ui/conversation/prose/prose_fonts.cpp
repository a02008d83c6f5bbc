/*
 * Builds the prose's fonts from the application's font or the platform's fixed-width one, sized in
 * whole pixels, and takes the prose's text sizes from the theme's typography at a given text
 * scale.
 */
#include "ui/conversation/prose/prose_fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <cmath>

namespace varn::ui::prose {

double wholePoints(double points) { return std::round(points); }

QFont systemFont(double points, FontWeight weight, bool monospaced, bool italic) {
  QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QGuiApplication::font();
  // QFont takes no pixel size of zero or less, so the size is held at 1 or more: 0.4 rounds to 0
  // and becomes 1.
  font.setPixelSize(std::max(1, static_cast<int>(wholePoints(points))));
  switch (weight) {
    case FontWeight::regular:
      font.setWeight(QFont::Normal);
      break;
    case FontWeight::medium:
      font.setWeight(QFont::Medium);
      break;
    case FontWeight::semibold:
      font.setWeight(QFont::DemiBold);
      break;
    case FontWeight::bold:
      font.setWeight(QFont::Bold);
      break;
  }
  font.setItalic(italic);
  return font;
}

double proseBodyPointSize(double textScale) {
  return 17.0 * pointSize(typography::body, textScale) / basePointSize(TextStyle::body);
}

double proseFootnotePointSize(double textScale) { return pointSize(typography::footnote, textScale); }

}  // namespace varn::ui::prose
